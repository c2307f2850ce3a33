#!/usr/bin/env bash
# The headless runner end to end: a fresh data folder, a token kept across
# processes and never in the clear.
set -euo pipefail
cmd=${HALCYON_CMD:-build/src/halcyon-cmd}
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
export HOME="$data/home" XDG_DATA_HOME="$data/xdg" HALCYON_NO_KEYRING=1
fail() { echo "FAIL: $*"; exit 1; }

state=$("$cmd" --data "$data/d" get_state)
echo "$state" | grep -q "\"install_dir\":\"$HOME/Halcyon Games\"" || fail "default install root: $state"
echo "$state" | grep -q '"catalog_url":"http[^"]*/catalog.json"' || fail "default catalog url: $state"

"$cmd" --data "$data/d" set_token '{"token":"s3cret-token-value"}' >/dev/null
"$cmd" --data "$data/d" get_state | grep -q '"token":"s3cret-token-value"' || fail "token not kept"
grep -q 's3cret-token-value' "$data/d/halcyon.json" && fail "token in the clear"

if "$cmd" --data "$data/d" set_token '{"token":5}' 2>"$data/err"; then fail "number accepted"; fi
grep -q '^invalid args `token` for command `set_token`: ' "$data/err" || fail "decode text: $(cat "$data/err")"
if "$cmd" --data "$data/d" no_such_command 2>/dev/null; then fail "unknown command accepted"; fi

# A temporary file left by a killed process whose id comes round again: exec
# keeps the shell's id, so the runner gets exactly the id the leftovers name.
bash -c 'for n in 0 1 2; do : >"$1/halcyon.json.$$-$n.part"; done; exec "$2" --data "$1" set_token "{\"token\":\"after-reuse\"}"' \
  _ "$data/d" "$cmd" >/dev/null 2>"$data/err" || fail "save with a reused process id: $(cat "$data/err")"
"$cmd" --data "$data/d" get_state | grep -q '"token":"after-reuse"' || fail "token after a reused process id"

# Two launchers signing in at once on a fresh data folder: both make the key
# that protects the token, and whichever save lands last must still be
# readable by the next start.
for round in $(seq 1 40); do
  d="$data/race$round"
  "$cmd" --data "$d" set_token '{"token":"token-a"}' >/dev/null 2>"$d.a.err" &
  a=$!
  "$cmd" --data "$d" set_token '{"token":"token-b"}' >/dev/null 2>"$d.b.err" &
  b=$!
  wait "$a" || fail "racing set_token a (round $round): $(cat "$d.a.err")"
  wait "$b" || fail "racing set_token b (round $round): $(cat "$d.b.err")"
  "$cmd" --data "$d" get_state | grep -qE '"token":"token-[ab]"' || fail "token lost in a race (round $round)"
done
echo "runner: 1 passed, 0 failed"
