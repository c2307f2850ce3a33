#!/usr/bin/env bash
# The store service program end to end: start-up, tools (keygen, pubkey,
# grant, badge, signout, credit, cashouts), a signed-in download of a granted
# game and credit spent and cashed out, over a loopback port.
set -uo pipefail
store=${HALCYON_STORE:-build/service/halcyon-store}
tmp=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
passed=0 failed=0
check() { # name, then the command that must succeed
  local name=$1
  shift
  if "$@" >/dev/null 2>&1; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $name"; fi
}

printf '#!/bin/sh\necho game\n' >"$tmp/standin"
chmod +x "$tmp/standin"
cat >"$tmp/catalog.json" <<'JSON'
{"games": [{"id": "skylark", "price": {"amount": "9.99", "currency": "USD"}, "exe": "Skylark.exe",
            "download": "https://store.halcyon.games/download/skylark"}]}
JSON
pub=$("$store" keygen --out "$tmp/key")
check "keygen prints a public key" test "${#pub}" -eq 64
check "pubkey reads it back" test "$("$store" pubkey --key "$tmp/key")" = "$pub"
check "keygen keeps an existing key" bash -c "! '$store' keygen --out '$tmp/key'"
check "a bad option is refused" bash -c "! '$store' --data '$tmp/d' --catalog '$tmp/catalog.json' --nonsense 1"

"$store" --listen 127.0.0.1:0 --data "$tmp/data" --catalog "$tmp/catalog.json" --standin "$tmp/standin" \
  >"$tmp/out" 2>"$tmp/err" &
pid=$!
url=
for _ in $(seq 100); do
  url=$(sed -n 's/^halcyon-store listening on //p' "$tmp/out")
  [ -n "$url" ] && break
  sleep 0.1
done
check "the service starts" test -n "$url"

token=$(curl -fsS -H 'Content-Type: application/json' -d '{"email":"ada@example.org","password":"correct horse"}' \
  "$url/auth/register" | sed -n 's/.*"token":"\([0-9a-f]*\)".*/\1/p')
check "register gives a token" test "${#token}" -eq 64
check "badge by username" "$store" badge --data "$tmp/data" ada developer
check "an unknown badge is refused" bash -c "! '$store' badge --data '$tmp/data' ada wizard"
curl -fsS -o "$tmp/me" -H "Authorization: Bearer $token" "$url/me"
check "the running service shows the badge" grep -q '"badges":\["developer"\]' "$tmp/me"
other=$(curl -fsS -H 'Content-Type: application/json' -d '{"email":"ada@example.org","password":"correct horse"}' \
  "$url/auth/login" | sed -n 's/.*"token":"\([0-9a-f]*\)".*/\1/p')
out=$("$store" signout --data "$tmp/data" ada@example.org)
check "signout ends both sessions ($out)" test "$out" = "ada: 2 sessions ended"
for t in "$token" "$other"; do
  code=$(curl -s -o "$tmp/ended" -w '%{http_code}' -H "Authorization: Bearer $t" "$url/me")
  check "an ended session answers 401 ($code)" test "$code" = 401
  check "asking to sign in again" grep -q 'sign in' "$tmp/ended"
done
token=$(curl -fsS -H 'Content-Type: application/json' -d '{"email":"ada@example.org","password":"correct horse"}' \
  "$url/auth/login" | sed -n 's/.*"token":"\([0-9a-f]*\)".*/\1/p')
code=$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $token" "$url/download/skylark")
check "no download before the grant ($code)" test "$code" = 403
check "grant by e-mail" "$store" grant --data "$tmp/data" ada@example.org skylark
check "grant of an unknown account fails" bash -c "! '$store' grant --data '$tmp/data' nobody skylark"
curl -fsS -o "$tmp/game.zip" -H "Authorization: Bearer $token" "$url/download/skylark"
check "the granted game downloads" unzip -tq "$tmp/game.zip"
check "its program is executable once unpacked" bash -c "cd '$tmp' && unzip -q game.zip && test -x skylark/Skylark.exe"

auth=(-H "Authorization: Bearer $token" -H 'Content-Type: application/json')
balance() { curl -fsS "${auth[@]}" "$url/credit" | sed -n 's/.*"balance":\([0-9]*\).*/\1/p'; }
check "credit needs a reason" bash -c "! '$store' credit --data '$tmp/data' ada@example.org 500"
check "credit needs whole cents" bash -c "! '$store' credit --data '$tmp/data' ada@example.org 5.00 --reason promo"
check "credit of an unknown account fails" bash -c "! '$store' credit --data '$tmp/data' nobody 500 --reason promo"
out=$("$store" credit --data "$tmp/data" ada@example.org 1500 --reason "launch promotion")
check "credit is granted ($out)" test "$out" = 'ada@example.org now has $15.00 of credit'
check "the running service sees it" test "$(balance)" = 1500
code=$(curl -s -o /dev/null -w '%{http_code}' "${auth[@]}" -d '{"email":"ada@example.org"}' "$url/credit/cashout")
check "a cash-out is answered ($code)" test "$code" = 200
check "it leaves nothing" test "$(balance)" = 0
listed=$("$store" cashouts --data "$tmp/data")
check "the owner sees it to pay" bash -c "grep -q '\"cents\":1500' <<<'$listed' && grep -q '\"username\":\"ada\"' <<<'$listed'"
id=$(sed -n 's/.*"id":\([0-9]*\).*/\1/p' <<<"$listed")
check "and records it paid" "$store" cashouts --data "$tmp/data" --paid "$id"
check "once" bash -c "! '$store' cashouts --data '$tmp/data' --paid '$id'"
check "then it is no longer listed" test -z "$("$store" cashouts --data "$tmp/data")"

kill "$pid" && wait "$pid"
check "SIGTERM stops it cleanly" test $? -eq 0
pid=
echo "store_service: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
