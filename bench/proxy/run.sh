#!/usr/bin/env bash
# Reverse proxy throughput: our proxy and nginx's proxy_pass, each pinned to the same 2 cores,
# in front of one nginx upstream answering a fixed 56-byte body; wrk drives each in turn.
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$repo/build-bench}"
duration="${DURATION:-10s}"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVIN_BENCH=ON \
  -DQUORVIN_TESTS=OFF >/dev/null
cmake --build "$build" --target proxy_bench -j4 >/dev/null

source "$repo/bench/common.sh"
upstream_port=$(free_port)
nginx_port=$(free_port)
ours_port=$(free_port)
body=$(printf 'x%.0s' $(seq 1 55))  # 55 bytes and a line feed: 56

# Cores: proxies on 0-1, upstream on 2-5, wrk on 6-9 (fewer cores: everything shares).
cores=$(nproc)
pin() { if ((cores >= 10)); then echo "$1"; else echo "0-$((cores - 1))"; fi; }

nginx_conf() {  # name workers server-block
  mkdir -p "$work/$1/logs"
  cat >"$work/$1/nginx.conf" <<CONF
worker_processes $2;
error_log $work/$1/logs/error.log warn;
pid $work/$1/nginx.pid;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/$1/body;
  proxy_temp_path $work/$1/proxy;
  fastcgi_temp_path $work/$1/fastcgi;
  uwsgi_temp_path $work/$1/uwsgi;
  scgi_temp_path $work/$1/scgi;
  keepalive_requests 100000000;
  $3
}
CONF
}
nginx_conf upstream 4 "server { listen 127.0.0.1:$upstream_port; default_type text/plain; location / { return 200 '$body\n'; } }"
nginx_conf proxy 2 "upstream backend { server 127.0.0.1:$upstream_port; keepalive 256; keepalive_requests 100000000; }
  server { listen 127.0.0.1:$nginx_port; location / { proxy_pass http://backend; proxy_http_version 1.1; proxy_set_header Connection \"\"; } }"

start_nginx() { taskset -c "$2" nginx -p "$work/$1" -c "$work/$1/nginx.conf" -g 'daemon off;' & pids+=($!); }
start_nginx upstream "$(pin 2-5)"
start_nginx proxy "$(pin 0-1)"
taskset -c "$(pin 0-1)" "$build/bench/proxy/proxy_bench" "127.0.0.1:$ours_port" "http://127.0.0.1:$upstream_port" 2 &
pids+=($!)

for p in $upstream_port $nginx_port $ours_port; do wait_port "$p"; done
[ "$(python3 -c "import urllib.request,sys; print(len(urllib.request.urlopen(sys.argv[1]).read()))" "http://127.0.0.1:$ours_port/")" = 56 ] || { echo "proxy answer is not the 56-byte body" >&2; exit 1; }

# Prints "requests/s p50 p99" for one target.
measure() {
  taskset -c "$(pin 6-9)" wrk -t4 -c64 -d"$duration" --latency "http://127.0.0.1:$1/" >"$work/wrk.txt"
  awk '/Requests\/sec/ {rps=$2} $1=="50%" {p50=$2} $1=="99%" {p99=$2} END {print rps, p50, p99}' "$work/wrk.txt"
}
measure "$ours_port" >/dev/null  # warm-up of both paths' connections
read -r ours_rps ours_p50 ours_p99 < <(measure "$ours_port")
read -r nginx_rps nginx_p50 nginx_p99 < <(measure "$nginx_port")
printf '%-8s %12s %10s %10s\n' proxy requests/s p50 p99
printf '%-8s %12s %10s %10s\n' quorvin "$ours_rps" "$ours_p50" "$ours_p99"
printf '%-8s %12s %10s %10s\n' nginx "$nginx_rps" "$nginx_p50" "$nginx_p99"
awk -v a="$ours_rps" -v b="$nginx_rps" 'BEGIN {printf "ratio quorvin/nginx: %.2fx\n", a / b}'
