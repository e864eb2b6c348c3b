#!/usr/bin/env bash
# Whole-process benchmark of `zp apply`: one file of N small documents (default 1000) sent to a
# minimal local deployment server, detached. Prints documents per second and the peak memory.
# Usage: bench/apply_bench.sh [path/to/zp] [N]
set -euo pipefail
cd "$(dirname "$0")/.."
zp=${1:-build/release/zp}
n=${2:-1000}
[ -x "$zp" ] || { echo "build the program first: bash scripts/build.sh release" >&2; exit 2; }
zp=$(realpath "$zp")

work=$(mktemp -d)
server_pid=
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/home/.kelvanor" "$work/bp"

# The server answers every request at once, so the time measured is the client's.
cat >"$work/server.py" <<'PY'
import http.server, json, sys
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def answer(self, body, extra=()):
        data = json.dumps(body).encode()
        self.send_response(200)
        for k, v in extra: self.send_header(k, v)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def do_GET(self): self.answer({})
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        if self.path.endswith("/login"):
            return self.answer({}, [("Set-Cookie", "SESSION_ZPD=s1; Path=/")])
        self.answer({"changes": {"ids": [{"kind": "CI", "created": ["Applications/App"]}]}})
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
PY
python3 "$work/server.py" >"$work/port" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(cat "$work/port")

cat >"$work/home/.kelvanor/config.yaml" <<EOF2
zp-deploy:
  url: http://127.0.0.1:$port/
  username: admin
  password: admin
  authmethod: http
blueprint:
  current-repository: local
  repositories:
  - name: local
    type: local
    path: $work/bp
EOF2
for i in $(seq "$n"); do
  printf -- '---\nkind: Applications\napiVersion: zp-deploy/v1\nspec:\n- name: App%d\n  type: core.Application\n' "$i"
done >"$work/docs.yaml"

cd "$work"
HOME="$work/home" /usr/bin/time -v "$zp" apply -f docs.yaml -d >"$work/out" 2>"$work/time"
secs=$(awk -F': ' '/Elapsed \(wall clock\)/ {split($2, t, ":"); s = 0; for (i = 1; i <= length(t); i++) s = s * 60 + t[i]; print s}' "$work/time")
rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time")
created=$(grep -c "Created CI" "$work/out" || true)
echo "documents: $n (applied: $created)"
echo "wall time: ${secs} s"
awk -v n="$n" -v s="$secs" 'BEGIN { printf "documents per second: %.0f\n", n / s }'
echo "peak memory: ${rss} KB"
grep -E "User time|System time" "$work/time" | sed "s/^\t*/client cpu: /"
