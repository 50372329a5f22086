#!/bin/bash
# Black-box runs of the Windows program under Wine, as a user would start it:
# the exit statuses of the command line, the self-test in a data folder whose
# name holds Japanese and a character outside the BMP, the self-test from an
# unpacked copy of the zip alone in a folder, and the window opening with its
# title and closing with status 0 (on the X display the test runs under).
#   tests/windows/blackbox.sh path/to/zor15.exe build-dir
set -u
# xdotool reads the window's Japanese title only under a UTF-8 locale.
export LC_ALL=C.UTF-8
exe=$1
build=$2
here=$(cd "$(dirname "$0")/../.." && pwd)
wine_run=$here/cmake/wine-run
work=$(mktemp -d "${TMPDIR:-/tmp}/zor15-blackbox-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Runs the program; leaves its status in $status and its streams in files.
run() {
  "$wine_run" "$@" >"$work/out" 2>"$work/err" </dev/null
  status=$?
}

expect_status() {
  local want=$1 what=$2
  [ "$status" -eq "$want" ] || fail "$what: status $status, wanted $want; stderr: $(cat "$work/err")"
}

expect_in() {
  local file=$1 text=$2 what=$3
  grep -qF -- "$text" "$work/$file" || fail "$what: '$text' not in $file: $(cat "$work/$file")"
}

# A folder of the test's own for the default data place.
export LOCALAPPDATA="Z:$work/localappdata"

# ---- The command line -------------------------------------------------------

run "$exe" --help
expect_status 0 "--help"
expect_in out "usage: zor15 [-h] [--data-dir DATA_DIR]" "--help"

run "$exe" --bogus
expect_status 2 "--bogus"
expect_in err "zor15: エラー: 認識できないオプションです: --bogus" "--bogus"

run "$exe" --self-test
expect_status 0 "--self-test"
[ -e "$work/localappdata/ZOR15" ] && fail "--self-test without --data-dir touched LOCALAPPDATA"

# A name no ANSI code page holds: Japanese and an emoji outside the BMP.
data="$work/データ🗂️"
run "$exe" --self-test --data-dir "Z:$data"
expect_status 0 "--self-test --data-dir データ🗂️"
[ -f "$data/zor15.sqlite3" ] || fail "no database in $data: $(ls -la "$work")"

# ---- The zip, unpacked alone in a folder ------------------------------------

zip=$(ls "$build"/zor15-*-windows-x64.zip 2>/dev/null | head -n 1)
if [ -z "$zip" ]; then
  fail "no zor15-*-windows-x64.zip in $build (cmake --build --preset windows --target package)"
else
  mkdir "$work/unpacked"
  (cd "$work/unpacked" && unzip -q "$zip")
  # The program at the top of the zip, or of the one folder the zip holds.
  unpacked="$work/unpacked"
  [ -f "$unpacked/zor15.exe" ] || unpacked=$(ls -d "$work"/unpacked/*/ | head -n 1)
  [ -f "$unpacked/zor15.exe" ] || fail "no zor15.exe at the top of the zip's folder"
  [ -f "$unpacked/README.txt" ] || fail "no README.txt in the zip"
  [ -f "$unpacked/lib/tk8.6/tk.tcl" ] || fail "no Tk script library in the zip"
  run "$unpacked/zor15.exe" --self-test
  expect_status 0 "--self-test from the unpacked zip"
  # Nothing but system DLLs: no MinGW runtime beside the program.
  imports=$(x86_64-w64-mingw32-objdump -p "$unpacked/zor15.exe" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z')
  for dll in $imports; do
    case "$dll" in
      libstdc++*|libgcc*|libwinpthread*|libsqlite*|tcl*|tk*|zlib*)
        fail "zor15.exe needs $dll" ;;
    esac
  done
fi

# ---- The window -------------------------------------------------------------

title="ZOR 1.5 オフライン配布版"
if [ -z "${DISPLAY:-}" ]; then
  fail "no X display for the window (run under xvfb-run)"
else
  # A database that exists already, so the window opens at any hour.
  windata="$work/window-data"
  run "$exe" --self-test --data-dir "Z:$windata"
  expect_status 0 "--self-test for the window's data"
  "$wine_run" "$exe" --data-dir "Z:$windata" >"$work/window-out" 2>&1 &
  pid=$!
  window=""
  for _ in $(seq 1 120); do
    window=$(xdotool search --name "^$title\$" 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    sleep 0.5
  done
  if [ -z "$window" ]; then
    fail "no window titled $title: $(cat "$work/window-out")"
    kill "$pid" 2>/dev/null
  else
    name=$(xdotool getwindowname "$window")
    [ "$name" = "$title" ] || fail "window title '$name'"
    # The three tabs, for the README (the window stands where Wine put it,
    # without a window manager; the tabs lie along the notebook's top).
    mkdir -p "$build/artifacts"
    for tab in "cases 30" "commands 85" "roles 168"; do
      set -- $tab
      xdotool mousemove --window "$window" "$2" 98 click 1
      sleep 1
      import -window "$window" "$build/artifacts/windows-window-$1.png" ||
        fail "no screenshot of the $1 tab"
    done
    xdotool mousemove --window "$window" 30 98 click 1
    xdotool windowfocus --sync "$window" 2>/dev/null
    xdotool key --window "$window" alt+F4
    for _ in $(seq 1 60); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.5
    done
    if kill -0 "$pid" 2>/dev/null; then
      fail "the window did not close on Alt+F4"
      kill "$pid" 2>/dev/null
    fi
    wait "$pid"
    status=$?
    [ "$status" -eq 0 ] || fail "the window ended with status $status: $(cat "$work/window-out")"
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all black-box checks passed"
