#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and checks what lands there: the file list, the menu
# entries, the AppStream metainfo, the service unit and its hardening, the libraries the service's
# program links, and the starter brain, which the installed server copies to a new user's data
# folder.
# Usage: install_test.sh <build dir> <install prefix> <source dir>
set -euo pipefail

build=$1
prefix=$2
source=$3

dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR="$dest" cmake --install "$build" >/dev/null
root="$dest$prefix"

failed=0
fail() {
  echo "FAILED: $*" >&2
  failed=1
}

expected="bin/Parleyvane
bin/ParleyvaneClient
bin/parleyvane-server
bin/parleyvanectl
lib/systemd/system/parleyvane.service
share/applications/org.parleyvane.Parleyvane.desktop
share/applications/org.parleyvane.ParleyvaneClient.desktop
share/bash-completion/completions/parleyvanectl
share/doc/parleyvane-server/README.md
share/doc/parleyvane-server/changelog.gz
share/doc/parleyvane-server/copyright
share/doc/parleyvane/README.md
share/doc/parleyvane/changelog.gz
share/doc/parleyvane/copyright
share/icons/hicolor/128x128/apps/parleyvane-client.png
share/icons/hicolor/128x128/apps/parleyvane.png
share/icons/hicolor/256x256/apps/parleyvane-client.png
share/icons/hicolor/256x256/apps/parleyvane.png
share/icons/hicolor/48x48/apps/parleyvane-client.png
share/icons/hicolor/48x48/apps/parleyvane.png
share/icons/hicolor/scalable/apps/parleyvane-client.svg
share/icons/hicolor/scalable/apps/parleyvane.svg
share/man/man1/Parleyvane.1.gz
share/man/man1/ParleyvaneClient.1.gz
share/man/man1/parleyvane-server.1.gz
share/man/man1/parleyvanectl.1.gz
share/metainfo/org.parleyvane.Parleyvane.metainfo.xml
share/parleyvane/Dialogs.dlg"
actual=$(cd "$dest" && find . -type f -o -type l | sed "s|^\.$prefix/||" | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
  fail "installed files differ from the expected list:"
  diff <(echo "$expected") <(echo "$actual") >&2 || true
fi

for program in Parleyvane ParleyvaneClient parleyvane-server parleyvanectl; do
  [ -x "$root/bin/$program" ] || fail "$program is not executable"
done
# The service's program and the control program link no graphics library.
for program in parleyvane-server parleyvanectl; do
  if ldd "$root/bin/$program" | grep -E 'libQt6(Gui|Widgets)'; then
    fail "$program links a graphics library"
  fi
done
bash -n "$root/share/bash-completion/completions/parleyvanectl" || fail "the completion is not valid bash"

for entry in "$root"/share/applications/*.desktop; do
  desktop-file-validate "$entry" || fail "desktop-file-validate $(basename "$entry")"
  exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  [ -x "$root/bin/$exec_name" ] || fail "$(basename "$entry") starts $exec_name, which is not installed"
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -f "$root/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "$(basename "$entry") names icon $icon, which is not installed"
done

appstreamcli validate --no-net "$root/share/metainfo/org.parleyvane.Parleyvane.metainfo.xml" >/dev/null ||
  fail "appstreamcli validate"

cmp -s "$source/data/Dialogs.dlg" "$root/share/parleyvane/Dialogs.dlg" || fail "the starter brain is missing or altered"

# The installed server keeps its tree in the user's data folder, made from the starter brain at
# its first start; it runs headless here, without a display.
data="$dest/data"
mkdir -p "$data"
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_DATA_HOME="$data" \
  "$root/bin/Parleyvane" --headless --port 0 --autosave 0 >"$dest/log" 2>&1 &
server=$!
for _ in $(seq 100); do
  grep -q ': Listening on port' "$dest/log" && break
  sleep 0.1
done
kill -TERM "$server"
wait "$server" || fail "the installed headless server did not exit 0 after SIGTERM"
grep -qF ": Dialog file: $data/Parleyvane/Dialogs.dlg" "$dest/log" || fail "the log does not name the data folder's file"
grep -qF ": New dialog file made from the starter brain $root/share/parleyvane/Dialogs.dlg" "$dest/log" ||
  fail "the data folder's file was not made from the starter brain"
cmp -s "$source/data/Dialogs.dlg" "$data/Parleyvane/Dialogs.dlg" || fail "the seeded tree was not saved unchanged"
[ $failed -eq 0 ] || cat "$dest/log" >&2

# The unit names the programs by their final paths; point them into the DESTDIR to verify it here.
if command -v systemd-analyze >/dev/null; then
  unit_dir=$(mktemp -d)
  sed "s|$prefix/|$root/|g" "$root/lib/systemd/system/parleyvane.service" >"$unit_dir/parleyvane.service"
  grep -q -- "^ExecStart=$root/bin/parleyvane-server --port 23$" "$unit_dir/parleyvane.service" ||
    fail "the unit does not start the server without a window"
  if grep -q '^ExecStartPre=' "$unit_dir/parleyvane.service"; then
    fail "the unit seeds its state with a command of its own"
  fi
  for setting in Type=notify WatchdogSec=30 DynamicUser=yes StateDirectory=parleyvane RuntimeDirectory=parleyvane \
    AmbientCapabilities=CAP_NET_BIND_SERVICE; do
    grep -qx "$setting" "$unit_dir/parleyvane.service" || fail "the unit lacks $setting"
  done
  SYSTEMD_LOG_LEVEL=err systemd-analyze verify "$unit_dir/parleyvane.service" || fail "systemd-analyze verify"
  # Hardened: an exposure of 2.0 at most.
  score=$(systemd-analyze security --offline=yes "$unit_dir/parleyvane.service" 2>/dev/null |
    sed -n 's/.*Overall exposure level for parleyvane.service: \([0-9.]*\).*/\1/p')
  echo "the unit's exposure: $score"
  awk -v score="$score" 'BEGIN { exit !(score != "" && score <= 2.0) }' || fail "the unit's exposure is $score, above 2.0"
  rm -rf "$unit_dir"
else
  echo "systemd-analyze is not installed: the service unit is not verified"
fi

exit $failed
