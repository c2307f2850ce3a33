#!/usr/bin/env bash
# Requests per second and 99th-percentile latency of the store service for
# /catalog.json, /me and a 1 MB cloud upload at 1, 16 and 64 clients, straight
# and through the shipped nginx front (HTTPS), measured with wrk. The peer:
# nginx serving the same catalog file from disk, against which the service's
# /catalog.json is given as a ratio.
#   bench/service_bench.sh --store BIN --work DIR [--seconds N]
set -euo pipefail
cd "$(dirname "$0")/.."
store= work= seconds=5
while [ $# -gt 0 ]; do
  case "$1" in
    --store) store=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    *) echo "usage: $0 --store BIN --work DIR [--seconds N]" >&2; exit 2 ;;
  esac
done
[ -n "$store" ] && [ -n "$work" ] || { echo "usage: $0 --store BIN --work DIR [--seconds N]" >&2; exit 2; }
source service/deploy/local-front.sh
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
pid= static_pid=
cleanup() {
  front_stop
  [ -z "$static_pid" ] || { kill "$static_pid" 2>/dev/null; wait "$static_pid" 2>/dev/null || true; }
  [ -z "$pid" ] || { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; }
}
trap cleanup EXIT

cp page/catalog.json "$work/catalog.json"
service_port=$(front_free_port)
front_port=$(front_free_port)
"$store" --listen "127.0.0.1:$service_port" --data "$work/data" --catalog "$work/catalog.json" \
  --public-url "https://127.0.0.1:$front_port" >"$work/store.out" 2>"$work/store.err" &
pid=$!
direct="http://127.0.0.1:$service_port"
for _ in $(seq 100); do curl -fsS -o /dev/null "$direct/config" 2>/dev/null && break; sleep 0.1; done
front_start "$service_port" "$work/front" "$front_port"

# The peer: nginx handing out the catalog file itself.
static_port=$(front_free_port)
mkdir -p "$work/static/www"
cp page/catalog.json "$work/static/www/"
cat >"$work/static/nginx.conf" <<CONF
user $(id -un) $(id -gn);
worker_processes 1;
pid $work/static/nginx.pid;
error_log $work/static/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/static/body;
  proxy_temp_path $work/static/proxy;
  fastcgi_temp_path $work/static/fastcgi;
  uwsgi_temp_path $work/static/uwsgi;
  scgi_temp_path $work/static/scgi;
  server { listen 127.0.0.1:$static_port; root $work/static/www; default_type application/json; }
}
CONF
nginx -p "$work/static" -c "$work/static/nginx.conf" -e "$work/static/error.log" -g 'daemon off;' &
static_pid=$!
for _ in $(seq 100); do curl -fsS -o /dev/null "http://127.0.0.1:$static_port/catalog.json" 2>/dev/null && break; sleep 0.1; done

token=$(curl -fsS -H 'Content-Type: application/json' -d '{"email":"bench@example.org","password":"correct horse"}' \
  "$direct/auth/register" | sed -n 's/.*"token":"\([0-9a-f]*\)".*/\1/p')
[ -n "$token" ] || { echo "service_bench: could not sign up" >&2; exit 1; }
cat >"$work/upload.lua" <<'LUA'
wrk.method = "PUT"
wrk.body = string.rep("z", 1000000)
wrk.headers["X-Save-Time"] = "1"
LUA

# One wrk run: prints "REQ_PER_S P99_MS ERRORS".
measure() { # url clients [wrk arguments...]
  local url=$1 clients=$2 threads=2
  shift 2
  [ "$clients" -ge 2 ] || threads=1
  wrk -t "$threads" -c "$clients" -d "${seconds}s" --timeout 5s --latency "$@" "$url" | python3 -c '
import re, sys
out = sys.stdin.read()
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
m = re.search(r"^\s+99%\s+([\d.]+)(us|ms|s)\b", out, re.M)
p99 = float(m.group(1)) * {"us": 0.001, "ms": 1, "s": 1000}[m.group(2)]
errors = sum(int(n) for n in re.findall(r"(?:connect|read|write|timeout) (\d+)", out))
non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
errors += int(non2xx.group(1)) if non2xx else 0
print(f"{rps:.0f} {p99:.1f} {errors}")'
}

auth=(-H "Authorization: Bearer $token")
echo "store service, ${seconds} s per cell, wrk with kept-alive connections; front: the shipped nginx site over HTTPS"
echo
printf '| %-17s | %7s | %12s | %12s | %11s | %11s | %6s |\n' request clients "direct req/s" "direct p99" "front req/s" "front p99" errors
printf '|%s|%s|%s|%s|%s|%s|%s|\n' -------------------  ---------  --------------  --------------  -------------  -------------  --------
declare -A catalog_rps
for name in catalog me upload; do
  for clients in 1 16 64; do
    case "$name" in
      catalog) path=/catalog.json args=() label="GET /catalog.json" ;;
      me) path=/me args=("${auth[@]}") label="GET /me" ;;
      upload) path=/cloud/skylark args=("${auth[@]}" -s "$work/upload.lua") label="PUT 1 MB save" ;;
    esac
    read -r d_rps d_p99 d_err < <(measure "$direct$path" "$clients" "${args[@]}")
    read -r f_rps f_p99 f_err < <(measure "$FRONT_URL$path" "$clients" "${args[@]}")
    [ "$name" = catalog ] && catalog_rps[$clients]=$d_rps
    printf '| %-17s | %7s | %12s | %9s ms | %11s | %8s ms | %6s |\n' "$label" "$clients" "$d_rps" "$d_p99" "$f_rps" "$f_p99" \
      "$((d_err + f_err))"
  done
done
echo
echo "peer: nginx serving catalog.json from disk (plain HTTP, same clients)"
for clients in 1 16 64; do
  read -r s_rps s_p99 s_err < <(measure "http://127.0.0.1:$static_port/catalog.json" "$clients")
  ratio=$(python3 -c "print(f'{${catalog_rps[$clients]} / $s_rps:.2f}')")
  echo "  $clients clients: nginx $s_rps req/s (p99 $s_p99 ms, $s_err errors); service/nginx = $ratio"
done
