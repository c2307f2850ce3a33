# Runs the shipped nginx site (halcyon-store.nginx) on loopback in front of a
# running halcyon-store, with a throwaway certificate: for the tests, the
# benchmark and trying a change to the site. Source it, then
#   front_start SERVICE_PORT DIR [PORT]   # sets FRONT_URL (https://127.0.0.1:PORT) and FRONT_CERT
#   front_stop
# DIR holds the certificate, the configuration, nginx's logs and temporary
# files. Needs nginx and openssl.

front_site=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/halcyon-store.nginx
front_pid=

front_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

front_start() {
  local service_port=$1 dir=$2 port=${3:-}
  mkdir -p "$dir"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
    -keyout "$dir/front.key" -out "$dir/front.crt" -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1,DNS:localhost 2>/dev/null || return 1
  [ -n "$port" ] || port=$(front_free_port)
  # The shipped site as it is, but for its addresses, ports and certificate.
  sed -e "s|server 127.0.0.1:8787;|server 127.0.0.1:$service_port;|" \
    -e "s|listen 443 ssl http2;|listen 127.0.0.1:$port ssl http2;|" \
    -e "s|listen 80;|listen unix:$dir/http.sock;|" \
    -e '/listen \[::\]/d' \
    -e "s|ssl_certificate .*|ssl_certificate $dir/front.crt;|" \
    -e "s|ssl_certificate_key .*|ssl_certificate_key $dir/front.key;|" \
    "$front_site" >"$dir/site.conf"
  cat >"$dir/nginx.conf" <<CONF
user $(id -un) $(id -gn);
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log info;
events { worker_connections 1024; }
http {
  access_log $dir/access.log;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  include $dir/site.conf;
}
CONF
  nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" -g 'daemon off;' 2>>"$dir/error.log" &
  front_pid=$!
  FRONT_URL="https://127.0.0.1:$port"
  FRONT_CERT="$dir/front.crt"
  for _ in $(seq 100); do
    curl -s -o /dev/null --cacert "$FRONT_CERT" "$FRONT_URL/" && return 0
    kill -0 "$front_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "front: nginx did not start:" >&2
  tail -5 "$dir/error.log" >&2
  return 1
}

front_stop() {
  [ -n "$front_pid" ] || return 0
  kill "$front_pid" 2>/dev/null
  wait "$front_pid" 2>/dev/null
  front_pid=
}
