#!/usr/bin/env bash
# Playing through the headless runner: the stand-in game installed in a store
# file is launched, its session is reported, the demo's progress is carried
# over and the save it wrote is decoded.
set -uo pipefail
cmd=${HALCYON_CMD:-build/src/halcyon-cmd}
standin=${HALCYON_STANDIN:-build/src/standin/halcyon-standin}
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
export HOME="$t/home" XDG_DATA_HOME="$t/xdg" HALCYON_NO_KEYRING=1
unset HALCYON_STANDIN_STOP_FILE
passed=0 failed=0
check() { # name, then a command that must succeed
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $name"; fi
}
has() { grep -qF -- "$2" <<<"$1" || { echo "  missing $2 in: ${1:0:400}"; return 1; }; }

full="$t/games/Skylark"
demo="$t/games/Skylark Demo"
mkdir -p "$full" "$demo" "$t/d"
cp "$standin" "$full/skylark"
cp "$standin" "$demo/skylark-demo"
cat >"$t/d/halcyon.json" <<JSON
{
  "settings": {"install_dir": "$t/games", "catalog_url": "", "token": ""},
  "installed": {
    "skylark": {"id": "skylark", "version": "1.0", "dir": "$full", "exe": "skylark",
                "size_bytes": 0, "title": "Skylark", "local": false},
    "skylark-demo": {"id": "skylark-demo", "version": "1.0", "dir": "$demo", "exe": "skylark-demo",
                     "size_bytes": 0, "title": "Skylark Demo", "local": false}
  }
}
JSON
run() { "$cmd" --data "$t/d" "$@" 2>&1; }

# The demo was played: map 2 in 41.5 s with a gold medal, shards, story step 0 and 2.
"$standin" --save "$demo/save" --demo --level 2 --time 41.5 --medal 3 --shards 0,3 --story 0,2 --run-seconds 0

out=$(HALCYON_STANDIN_SECONDS=1.5 run launch_game '{"id":"skylark","env":{"SDL_HINT":"{dir}"}}')
check "launch answers null" has "$out" '{"result":null}'
# 1.5 s of play: whole seconds, rounded down (a loaded machine may add one).
check "one session in whole seconds" grep -qE '^\{"event":"game-exit","payload":\{"id":"skylark","seconds":[12]\}\}$' <<<"$out"

progress=$(run read_progress '{"id":"skylark","reader":"skylark_v1"}')
check "found" has "$progress" '{"result":{"found":true,"maps":[{"map":0,'
check "the run of the full game" has "$progress" '{"map":1,"time":52.25,"medal":2,"count":1}'
check "the demo's map carried over" has "$progress" '{"map":2,"time":41.5,"medal":3,"count":1}'
check "64 maps once the full game wrote" has "$progress" '{"map":63,'
check "shards of both" has "$progress" '"shards":[0,2,3,0,'
check "story bits of both" has "$progress" '"story":7}}'
check "ghosts of both" test -s "$full/save/ghosts/map1.ghost" -a -s "$full/save/ghosts/map2.ghost"

# A second session adds a run; the carry-over changes nothing this time.
before=$(cksum <"$full/save/records.dat")
HALCYON_STANDIN_SECONDS=0 "$cmd" --data "$t/d" launch_game '{"id":"skylark"}' >/dev/null 2>&1
progress=$(run read_progress '{"id":"skylark","reader":"skylark_v1"}')
check "second run counted" has "$progress" '{"map":1,"time":52.25,"medal":2,"count":2}'
check "demo map not taken again" has "$progress" '{"map":2,"time":41.5,"medal":3,"count":1}'
check "records changed by the game" test "$before" != "$(cksum <"$full/save/records.dat")"

# The session ends when the game is told to stop.
start=$(date +%s)
out=$(HALCYON_STANDIN_SECONDS=60 HALCYON_STANDIN_STOP_FILE="$t/stop" run launch_game '{"id":"skylark"}' &
      sleep 1; touch "$t/stop"; wait)
check "stopped game reported" has "$out" '{"event":"game-exit","payload":{"id":"skylark","seconds":'
check "stopped well before its time" test $(( $(date +%s) - start )) -lt 30

# A game that saves part-way through: once told to, and not at all when it stops first.
"$standin" --save "$t/late" --save-file "$t/save-now" --stop-file "$t/stop-late" --run-seconds 60 &
late=$!
touch "$t/save-now"
for _ in $(seq 600); do [ -s "$t/late/records.dat" ] && break; sleep 0.05; done
check "saved part-way" test -s "$t/late/records.dat"
touch "$t/stop-late"
wait "$late"
rm -rf "$t/late" "$t/save-now"
"$standin" --save "$t/late" --save-file "$t/save-now" --stop-file "$t/stop-late"
check "stopped before saving" test ! -e "$t/late/records.dat"

stamp=$(run save_stamp '{"id":"skylark"}' | sed -n 's/^{"result":\([0-9]*\)}$/\1/p')
now=$(date +%s%3N)
check "save stamp is recent" test -n "$stamp" -a "${stamp:-0}" -le "$now" -a "${stamp:-0}" -gt $((now - 600000))
check "unknown reader" has "$(run read_progress '{"id":"skylark","reader":"playtime"}')" '{"result":{"found":false}}'
check "not installed" has "$(run launch_game '{"id":"luanti"}')" 'not installed'
rm "$full/skylark"
check "missing program" has "$(run launch_game '{"id":"skylark"}')" 'could not start the game: No such file or directory'

echo "play: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
