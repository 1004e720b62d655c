#!/usr/bin/env bash
# corvanel-desktop under Xvfb, used as a person would with the keyboard:
#  1. fresh start: the login window shows, "Sans compte" → "Choisir mon dossier" → the folder typed in the
#     system dialog → "Ouvrir"; the main window is then shown, the login window gone, the vault in the folder;
#  2. fresh start again: closing the login window quits with status 0.
# Screenshots go to e2e/screenshots/desktop-*.png.
# Usage: window_flow.sh DESKTOP_PROGRAM X_HELPER SOURCE_DIR. Exit 77 (skipped) without Xvfb or xdotool.
set -u
desktop=${1:-}
helper=${2:-}
src=${3:-$(pwd)}

if ! command -v xvfb-run >/dev/null || ! command -v xdotool >/dev/null || [ ! -x "$desktop" ] || [ ! -x "$helper" ]; then
  echo "SKIP: xvfb-run, xdotool or the desktop program is missing"
  exit 77
fi
if [ -z "${CORVANEL_IN_XVFB:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env CORVANEL_IN_XVFB=1 bash "$0" "$@"
fi

# GTK and WebKit keep caches for the process's life: the leak report would only be noise here.
export ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export GTK_USE_PORTAL=0 NO_AT_BRIDGE=1 LIBGL_ALWAYS_SOFTWARE=1 GSETTINGS_BACKEND=memory
# Containers often run as root without user namespaces, where WebKit's sandbox cannot start.
if [ "$(id -u)" = 0 ]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi

shots="$src/e2e/screenshots"
mkdir -p "$shots"
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  "$helper" shot "$shots/desktop-failure.png" || true
  echo "--- program output"; cat "$work/log" 2>/dev/null | tail -40
  exit 1
}

# Waits up to $1 seconds for a visible window titled "corvanel" of size $2 (WxH); prints its id.
wait_window() {
  local deadline=$((SECONDS + $1)) id
  while [ $SECONDS -lt $deadline ]; do
    for id in $(xdotool search --onlyvisible --name '^corvanel$' 2>/dev/null); do
      if xwininfo -id "$id" 2>/dev/null | grep -q "Width: ${2%x*}" &&
         xwininfo -id "$id" 2>/dev/null | grep -q "Height: ${2#*x}"; then
        echo "$id"
        return 0
      fi
    done
    sleep 0.5
  done
  return 1
}

visible() { xwininfo -id "$1" 2>/dev/null | grep -q "Map State: IsViewable"; }

type_keys() { xdotool key --delay 150 "$@"; sleep 0.7; }

start() {
  "$desktop" --data "$1" >"$work/log" 2>&1 &
  pid=$!
}

# --- 1. the folder way in
folder="$work/Ma compta"
mkdir -p "$folder"
start "$work/donnees1"
auth=$(wait_window 90 460x700) || fail "no login window"
sleep 10  # the page's scripts (a debug build with sanitizers is slow)
"$helper" shot "$shots/desktop-login.png"
xdotool windowfocus --sync "$auth" 2>/dev/null || true

# Account mode has the e-mail field focused: e-mail, password, "Se connecter", "Créer un compte", "Sans compte".
type_keys Tab Tab Tab Tab
type_keys Return
sleep 1
"$helper" shot "$shots/desktop-folder-mode.png"
type_keys Return  # "Choisir mon dossier" has the focus in folder mode
dialog=
for _ in $(seq 1 40); do
  dialog=$(xdotool search --onlyvisible --name '^Dossier des justificatifs$' 2>/dev/null | head -1)
  [ -n "$dialog" ] && break
  sleep 0.5
done
[ -n "$dialog" ] || fail "no folder dialog"
sleep 1
xdotool windowfocus --sync "$dialog" 2>/dev/null || true
type_keys ctrl+l
xdotool type --delay 40 "$folder"
sleep 0.5
"$helper" shot "$shots/desktop-dialog.png"
type_keys Return   # a folder path typed in the location field is the choice
if xdotool search --onlyvisible --name '^Dossier des justificatifs$' >/dev/null 2>&1; then type_keys alt+c; fi
for _ in $(seq 1 20); do
  xdotool search --onlyvisible --name '^Dossier des justificatifs$' >/dev/null 2>&1 || break
  sleep 0.5
done
sleep 1
"$helper" shot "$shots/desktop-folder-chosen.png"
xdotool windowfocus --sync "$auth" 2>/dev/null || true
type_keys Tab      # from "Choisir mon dossier" to "Ouvrir"
type_keys Return

main=$(wait_window 60 1440x900) || fail "the main window was not shown"
for _ in $(seq 1 20); do visible "$auth" || break; sleep 0.5; done
visible "$auth" && fail "the login window is still open"
[ -f "$folder/corvanel/coffre.json" ] || fail "no vault in the chosen folder"
sleep 8
"$helper" shot "$shots/desktop-main.png"
kill -0 "$pid" 2>/dev/null || fail "the program ended"
xdotool windowfocus "$main" 2>/dev/null || true
"$helper" close "$main"
for _ in $(seq 1 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.5; done
kill -0 "$pid" 2>/dev/null && fail "closing the main window did not quit"
wait "$pid"; status=$?; pid=
[ "$status" = 0 ] || fail "closing the main window: exit status $status"
echo "ok: folder chosen, main window shown, login window gone, vault written"

# --- 2. closing the login window of a fresh start quits with status 0
start "$work/donnees2"
auth=$(wait_window 90 460x700) || fail "no login window (second run)"
sleep 3
"$helper" close "$auth"
for _ in $(seq 1 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.5; done
kill -0 "$pid" 2>/dev/null && fail "closing the login window did not quit"
wait "$pid"; status=$?; pid=
[ "$status" = 0 ] || fail "closing the login window: exit status $status"
echo "ok: closing the login window quits with status 0"
echo "2 passed, 0 failed"
