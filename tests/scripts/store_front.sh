#!/usr/bin/env bash
# The shipped production front (service/deploy): nginx on loopback with a
# throwaway certificate in front of the store service. A request passes over
# HTTPS, an oversized chunked body is refused at the front, slow header
# senders do not hold up a normal request; the systemd unit is well formed.
set -uo pipefail
cd "$(dirname "$0")/../.."
store=${HALCYON_STORE:-build/service/halcyon-store}
root=$PWD
tmp=$(mktemp -d)
source service/deploy/local-front.sh
pid=
cleanup() {
  front_stop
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

cat >"$tmp/catalog.json" <<'JSON'
{"games": [{"id": "skylark", "price": {"amount": "0", "currency": "USD"}, "exe": "Skylark.exe",
            "download": "https://store.halcyon.games/download/skylark"}]}
JSON
service_port=$(front_free_port)
front_port=$(front_free_port)
"$store" --listen "127.0.0.1:$service_port" --data "$tmp/data" --catalog "$tmp/catalog.json" \
  --public-url "https://127.0.0.1:$front_port" --trusted-proxy 127.0.0.1 >"$tmp/out" 2>"$tmp/err" &
pid=$!
for _ in $(seq 100); do
  curl -fsS -o /dev/null "http://127.0.0.1:$service_port/config" 2>/dev/null && break
  sleep 0.1
done
front_start "$service_port" "$tmp/front" "$front_port" || exit 1
front=(curl -sS --cacert "$FRONT_CERT")

# Through the front over HTTPS; the service names the front as its address.
check "a request passes over HTTPS" bash -c "$(printf '%q ' "${front[@]}") -f '$FRONT_URL/config' | grep -q '\"stripe\":false'"
check "downloads are offered at the front's address" \
  bash -c "$(printf '%q ' "${front[@]}") -f '$FRONT_URL/catalog.json' | grep -q '\"$FRONT_URL/download/skylark\"'"
check "plain HTTP is not served on the TLS port" bash -c "! curl -fsS -o /dev/null 'http://127.0.0.1:$front_port/config'"
token=$("${front[@]}" -H 'Content-Type: application/json' -d '{"email":"ada@example.org","password":"correct horse"}' \
  "$FRONT_URL/auth/register" | sed -n 's/.*"token":"\([0-9a-f]*\)".*/\1/p')
check "an account is made through the front" test "${#token}" -eq 64

# The front appends the address it saw, so an X-Forwarded-For the client
# writes itself does not get it past the sign-in slow-down.
for i in $(seq 10); do
  "${front[@]}" -o /dev/null -H 'Content-Type: application/json' -H "X-Forwarded-For: 198.51.100.$i" \
    -d "{\"email\":\"n$i@example.org\",\"password\":\"wrong\"}" "$FRONT_URL/auth/login"
done
code=$("${front[@]}" -o "$tmp/slowed" -w '%{http_code}' -H 'Content-Type: application/json' \
  -H 'X-Forwarded-For: 198.51.100.99' -d '{"email":"ada@example.org","password":"correct horse"}' "$FRONT_URL/auth/login")
check "ten failed sign-ins slow the address down ($code)" test "$code" = 429
check "naming when to try again" grep -q 'try again in 10 minutes' "$tmp/slowed"

# A save is carried whole; one over the limit, chunked, stops at the front.
head -c 1000000 /dev/urandom >"$tmp/save"
code=$("${front[@]}" -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $token" -H 'X-Save-Time: 5' \
  -T "$tmp/save" "$FRONT_URL/cloud/skylark")
check "a 1 MB save passes ($code)" test "$code" = 200
"${front[@]}" -o "$tmp/back" -H "Authorization: Bearer $token" "$FRONT_URL/cloud/skylark/data"
check "and comes back whole" cmp "$tmp/save" "$tmp/back"
code=$(head -c 21000000 /dev/zero | "${front[@]}" -o "$tmp/refused" -w '%{http_code}' -H 'Origin: halcyon://app' \
  -D "$tmp/refused.head" -H "Authorization: Bearer $token" -H 'X-Save-Time: 9' -T - "$FRONT_URL/cloud/skylark")
check "an oversized chunked save is refused ($code)" test "$code" = 413
check "with an error text" grep -q '"error":' "$tmp/refused"
check "readable by the page" grep -qi '^access-control-allow-origin: halcyon://app' "$tmp/refused.head"
check "by the front" grep -q 'too large chunked body' "$tmp/front/error.log"
check "and the service kept the earlier save" \
  bash -c "$(printf '%q ' "${front[@]}") -H 'Authorization: Bearer $token' '$FRONT_URL/cloud/skylark' | grep -q '\"updated\":5'"

# Two hundred connections send a request head one byte a second; a normal
# request is still answered at once.
python3 - "$front_port" >"$tmp/slow.out" 2>&1 <<'PY' &
import socket, ssl, sys, time
ctx = ssl.create_default_context()
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
conns = []
for _ in range(200):
    try:
        s = ctx.wrap_socket(socket.create_connection(("127.0.0.1", int(sys.argv[1]))))
        s.send(b"G")
        conns.append(s)
    except OSError:
        pass
print(len(conns), "slow connections", flush=True)
for _ in range(8):
    time.sleep(1)
    for s in conns:
        try:
            s.send(b"E")
        except OSError:
            pass
PY
slow=$!
for _ in $(seq 100); do grep -q 'slow connections' "$tmp/slow.out" && break; sleep 0.1; done
check "the slow senders are connected ($(cat "$tmp/slow.out"))" grep -q '^200 slow' "$tmp/slow.out"
check "a normal request is answered meanwhile" "${front[@]}" -f --max-time 5 -o /dev/null "$FRONT_URL/config"
check "while they are still sending" kill -0 "$slow"
kill "$slow" 2>/dev/null
wait "$slow" 2>/dev/null

# The unit file as systemd reads it (where systemd's tools are installed).
if command -v systemd-analyze >/dev/null; then
  sed "s|/usr/local/bin/halcyon-store|$root/$store|" service/deploy/halcyon-store.service >"$tmp/halcyon-store.service"
  check "the systemd unit verifies" systemd-analyze verify "$tmp/halcyon-store.service"
fi

echo "store_front: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
