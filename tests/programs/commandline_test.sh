#!/usr/bin/env bash
# Runs the built programs' --help and --version where there is no display at all: both must answer
# on standard output and exit 0 before any window system is touched.
# Usage: commandline_test.sh <program>...
set -uo pipefail

failed=0
for program in "$@"; do
  name=$(basename "$program")
  for option in --version -v; do
    output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" "$option" 2>/tmp/commandline_test.$$)
    code=$?
    if [ $code -ne 0 ] || [ "$output" != "$name 0.1" ] || [ -s /tmp/commandline_test.$$ ]; then
      echo "FAILED: $name $option gave exit $code, output '$output', errors '$(cat /tmp/commandline_test.$$)'" >&2
      failed=1
    fi
  done
  output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --help 2>/tmp/commandline_test.$$)
  code=$?
  if [ $code -ne 0 ] || ! grep -q "^Usage: $name \[options\]" <<<"$output" || ! grep -q -- "--version" <<<"$output" ||
    [ -s /tmp/commandline_test.$$ ]; then
    echo "FAILED: $name --help gave exit $code, output '$output', errors '$(cat /tmp/commandline_test.$$)'" >&2
    failed=1
  fi
done
rm -f /tmp/commandline_test.$$
exit $failed
