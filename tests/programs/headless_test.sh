#!/usr/bin/env bash
# Hosts the server as a service would: headless, where there is no display at all. Chats with it
# through socat, ends it with SIGTERM, and checks the exit code, the saved tree and the log lines
# on standard output; a second server on the same file meanwhile is refused. Then the same with a
# --dialogs file that does not exist yet.
# Usage: headless_test.sh <server program> <starter brain>
set -euo pipefail

server=$1
brain=$2
work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  echo "--- standard output:" >&2
  cat "$work/out" >&2
  echo "--- standard error:" >&2
  cat "$work/err" >&2
  exit 1
}

# Starts the server on a free port with the given tree file and sets pid and port.
start() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM QT_DEBUG_PLUGINS=1 \
    "$server" --headless --port 0 --wait 1 --autosave 0 --dialogs "$1" >"$work/out" 2>"$work/err" &
  pid=$!
  port=""
  for _ in $(seq 100); do
    port=$(sed -n 's/.*: Listening on port \([0-9]*\)$/\1/p' "$work/out")
    [ -n "$port" ] && return
    kill -0 "$pid" 2>/dev/null || fail "the server ended before it listened"
    sleep 0.1
  done
  fail "no \"Listening on port\" line within 10 s"
}

# Sends SIGTERM and checks that the server stops, saves and exits 0.
stop() {
  kill -TERM "$pid"
  local code=0
  wait "$pid" || code=$?
  pid=""
  [ $code -eq 0 ] || fail "exit code $code after SIGTERM"
  grep -q ': Stopped; the dialog tree is saved$' "$work/out" || fail "no line about the stop"
}

# Each log line on standard output is a time, then the core's text beginning with ": ".
check_log_lines() {
  if grep -v -E '^[^:]*[0-9]{1,2}:[0-9]{2}(:[0-9]{2})?[^:]*: ' "$work/out"; then
    fail "lines without a time and \": \""
  fi
  for text in "$@"; do
    grep -qF -- "$text" "$work/out" || fail "missing log line: $text"
  done
  # No window system was touched: no platform plugin was looked for.
  if grep -qi 'platforms' "$work/err"; then
    fail "a platform plugin was loaded"
  fi
}

# With the starter brain: a known sentence is answered at once; an unknown one is put back after
# the wait, and the reply to it is learned and saved.
cp "$brain" "$work/Dialogs.dlg"
start "$work/Dialogs.dlg"
printf 'Tester\r\nsay:Hello\r\nsay:Which way is the harbour?\r\nsay:Straight down the hill.\r\n' |
  timeout 20 socat -t 3 - "TCP:127.0.0.1:$port" | tr -d '\r' >"$work/replies"
grep -q '^Welcome to Parleyvane (Version 0.1$' "$work/replies" || fail "no welcome line: $(cat "$work/replies")"
[ "$(sed -n 2p "$work/replies")" != "say:" ] || fail "the starter brain gave no greeting"
grep -qx 'say:Which way is the harbour?' "$work/replies" || fail "the unknown sentence was not put back"
# A second server on the same file is refused before it listens, and names the first.
code=0
timeout 20 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
  "$server" --headless --port 0 --autosave 0 --dialogs "$work/Dialogs.dlg" >"$work/out2" 2>"$work/err2" || code=$?
[ $code -eq 1 ] || fail "a second server on the same file ended with $code: $(cat "$work/err2")"
grep -qxF "The dialog file \"$work/Dialogs.dlg\" is already in use by another Parleyvane server (process $pid)." \
  "$work/err2" || fail "the second server did not name the first: $(cat "$work/err2")"
if grep -q 'Listening on port' "$work/out2"; then
  fail "the second server listened"
fi
stop
tr -d '\r' <"$work/Dialogs.dlg" | grep -A1 -x $'\tWhich way is the harbour?' | grep -qx $'\t\tStraight down the hill.' ||
  fail "the learned answer was not saved"
check_log_lines ": Dialog file: $work/Dialogs.dlg" ": Listening on port $port" ": Tester connected!" \
  ": Tester disconnected!"

# A --dialogs file that does not exist yet: the tree is "Root" alone (no greeting), and the file
# is made at the stop.
start "$work/Dialogs-new.dlg"
printf 'Tester\r\n' | timeout 20 socat -t 1 - "TCP:127.0.0.1:$port" | tr -d '\r' >"$work/replies"
[ "$(sed -n 2p "$work/replies")" = "say:" ] || fail "a new tree greeted: $(cat "$work/replies")"
stop
[ "$(od -An -c "$work/Dialogs-new.dlg" | tr -s ' ')" = " R o o t \r \n" ] || fail "the new file is not \"Root\" alone"
check_log_lines ": Dialog file: $work/Dialogs-new.dlg"
echo "headless hosting: ok"
