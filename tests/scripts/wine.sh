#!/usr/bin/env bash
# Windows games through the headless runner and the real Wine: a Windows
# program that hands over to a second copy of itself, writes a file in its
# folder and the maker's game's save in its local application data, and plays
# for two seconds. One prefix serves the whole suite: Wine makes it at the
# first start, which takes tens of seconds.
set -uo pipefail
cmd=${HALCYON_CMD:-build/src/halcyon-cmd}
game_exe=${HALCYON_WINE_GAME:-build/tests/wine_game/halcyon-wine-game.exe}
t=$(mktemp -d)
export HOME="$t/home" XDG_DATA_HOME="$t/xdg" HALCYON_NO_KEYRING=1 USER=player
unset HALCYON_WINE WINEPREFIX WINEDLLOVERRIDES WINEDEBUG DISPLAY WAYLAND_DISPLAY
prefix="$t/d/wine"
# The prefix's server and its helpers outlive the games for a few seconds.
trap 'WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1; rm -rf "$t"' EXIT
passed=0 failed=0
check() { # name, then a command that must succeed
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $name"; fi
}
has() { grep -qF -- "$2" <<<"$1" || { echo "  missing $2 in: ${1:0:400}"; return 1; }; }
seconds_at_least() { # output, least seconds
  local s
  s=$(sed -n 's/^{"event":"game-exit","payload":{"id":"skylark","seconds":\([0-9]*\)}}$/\1/p' <<<"$1")
  [ -n "$s" ] && [ "$s" -ge "$2" ] || { echo "  seconds '${s}' in: ${1:0:400}"; return 1; }
}

if [ ! -f "$game_exe" ] || ! command -v wine >/dev/null; then
  echo "FAIL: needs $game_exe (gcc-mingw-w64-x86-64) and wine (scripts/setup installs both)"
  echo "wine: 0 passed, 1 failed"
  exit 1
fi

game="$t/games/Skylark"
mkdir -p "$game" "$t/d"
cp "$game_exe" "$game/Skylark.exe"
chmod 644 "$game/Skylark.exe"  # as a ZIP made on Windows leaves it
cat >"$t/d/halcyon.json" <<JSON
{
  "settings": {"install_dir": "$t/games", "catalog_url": "", "token": ""},
  "installed": {
    "skylark": {"id": "skylark", "version": "1.0", "dir": "$game", "exe": "Skylark.exe",
                "size_bytes": 0, "title": "Skylark", "local": false}
  }
}
JSON
launch() { "$cmd" --data "$t/d" launch_game "$@" 2>"$t/err"; }

# First start on a fresh machine: Wine makes the prefix, then the game plays.
out=$(launch '{"id":"skylark","env":{"SDL_HALCYON_GAME_DIR":"{dir}","WINEPREFIX":"/elsewhere"}}')
check "launch answers null" has "$out" '{"result":null}'
check "the session lasts the two seconds of play" seconds_at_least "$out" 2
check "the session ended after the game, not when wine did" test -f "$game/finished.txt"
check "played in its folder with the SDL_ entry" test "$(cat "$game/played.txt" 2>/dev/null)" = "$game"
check "the prefix is in the data folder" test -d "$prefix/drive_c/windows"
check "no program file needed the execute bit" test ! -x "$game/Skylark.exe"
save="$prefix/drive_c/users/player/AppData/Local/Skylark/save"
check "the save is in the prefix's local application data" test -f "$save/records.dat"

progress=$("$cmd" --data "$t/d" read_progress '{"id":"skylark","reader":"skylark_v1"}')
check "progress read from the prefix" has "$progress" '{"map":1,"time":52.25,"medal":2,"count":1}'
check "shards and story" has "$progress" '"shards":[0,2],"story":2}}'
stamp=$("$cmd" --data "$t/d" save_stamp '{"id":"skylark"}' | sed -n 's/^{"result":\([0-9]*\)}$/\1/p')
now=$(date +%s%3N)
check "save stamp of the prefix's save" test -n "$stamp" -a "${stamp:-0}" -le "$((now + 1000))" -a "${stamp:-0}" -gt $((now - 600000))

# A second start reuses the prefix.
rm -f "$game/finished.txt"
out=$(launch '{"id":"skylark"}')
check "second session" seconds_at_least "$out" 2
check "second session ended after the game" test -f "$game/finished.txt"

# The development override names the starter.
printf '#!/bin/sh\necho "$@" > "%s"\nexec wine "$@"\n' "$t/wine-used" >"$t/my-wine"
chmod 755 "$t/my-wine"
out=$(HALCYON_WINE="$t/my-wine" launch '{"id":"skylark"}')
check "HALCYON_WINE starts the game" seconds_at_least "$out" 2
check "through the given program" test "$(cat "$t/wine-used" 2>/dev/null)" = "$game/Skylark.exe"

# Without Wine the start fails and says what to install.
needs='could not start the game: this Windows game needs Wine; install the "wine" package and press Play again'
PATH="$t/nowhere" launch '{"id":"skylark"}' >"$t/out"
check "no wine on PATH fails" test "$?" = 1 -a "$(cat "$t/err")" = "$needs" -a ! -s "$t/out"
HALCYON_WINE="$t/missing-wine" launch '{"id":"skylark"}' >"$t/out"
check "a missing override fails alike" test "$?" = 1 -a "$(cat "$t/err")" = "$needs" -a ! -s "$t/out"

# Added from this PC without the execute bit.
args=$(python3 -c 'import json, sys; print(json.dumps({"path": sys.argv[1], "title": ""}))' "$game/Skylark.exe")
added=$("$cmd" --data "$t/d" add_local_game "$args" 2>&1)
check "add_local_game takes the Windows program" grep -qE '^\{"result":"pc-[0-9a-f]{12}"\}$' <<<"$added"
printf 'not a program' >"$game/notes.exe"
args=$(python3 -c 'import json, sys; print(json.dumps({"path": sys.argv[1], "title": ""}))' "$game/notes.exe")
check "but not any file named .exe" has "$("$cmd" --data "$t/d" add_local_game "$args" 2>&1)" "Pick a game's .exe file"

echo "wine: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
