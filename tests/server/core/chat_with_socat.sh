#!/usr/bin/env bash
# Talks to the server core through socat, a plain command-line line client: welcome and greeting,
# a known answer, a learned answer, and lines that are not chat lines.
set -euo pipefail

driver=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf 'Root\r\n\tHello\r\n\t\tHi there\r\n\t--Greetings--\r\n\t\tGood day\r\n' > "$work/Dialogs.dlg"

coproc DRIVER { "$driver" "$work/Dialogs.dlg" 2>"$work/log"; }
read -r -t 10 port <&"${DRIVER[0]}"

# socat sends the lines, half-closes, and prints what the server wrote until the server closes.
printf 'Ann\r\nHello\r\nsay:Hello\r\nsay:Thanks\r\n' |
  timeout 20 socat -t 15 - "TCP:127.0.0.1:$port" > "$work/replies"

driver_pid=$DRIVER_PID
eval "exec ${DRIVER[1]}>&-"
wait "$driver_pid"

expected=$(printf 'Welcome to Parleyvane (Version 0.1\r\nsay:Good day\r\nsay:Hi there\r\nsay:Thanks\r\n')
if [ "$(cat "$work/replies")" != "$expected" ]; then
  echo "unexpected replies:"; od -c "$work/replies"; exit 1
fi
for line in ': Ann connected!' ': Added answer "Thanks" to question "Hi there' ': Ann disconnected!'; do
  grep -qF -- "$line" "$work/log" || { echo "missing log line: $line"; cat "$work/log"; exit 1; }
done
echo "chat through socat: ok"
