#!/usr/bin/env bash
# Screenshot of the page in headless Chromium with the bridge stand-in:
#   tests/page/preview/shot.sh OUT.png [WIDTHxHEIGHT] [SCRIPT]
# SCRIPT runs after the page's scripts, e.g. "show('settings')".
# A development aid, not a test: needs Debian's chromium (apt-get install chromium).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(realpath -m "${1:?output png}")
size=${2:-1280x800}
after=${3:-}
dir=$(mktemp -d)
trap 'kill "$server" 2>/dev/null; rm -rf "$dir"' EXIT
cp "$here"/../../../page/*.* "$dir"/
# The joined scripts, from the build (cmake --build build --target page_scripts).
cp "${HALCYON_PAGE_BUILD:-$here/../../../build/page}"/{app,social}.js "$dir"/
cp "$here"/bridge-stub.js "$dir"/
# The stand-in goes before the page's scripts, SCRIPT after them.
sed -i 's|<script src="app.js">|<script src="bridge-stub.js"></script>\n&|' "$dir/index.html"
if [ -n "$after" ]; then
  printf '%s\n' "$after" > "$dir/after.js"
  sed -i 's|</body>|<script src="after.js"></script>\n&|' "$dir/index.html"
fi
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$dir" >/dev/null 2>&1 &
server=$!
sleep 0.5
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size="${size/x/,}" \
  --virtual-time-budget=2000 --screenshot="$out" "http://127.0.0.1:$port/index.html" 2>/dev/null
echo "$out"
