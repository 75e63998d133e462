#!/usr/bin/env bash
# The forward-auth check endpoint against nginx's own auth_request to a `return 204` location:
# both pinned to the same 2 cores with 2 worker threads, each asked by wrk about an allowed
# request, in turn, BENCH_REPS times. The machine's speed moves between runs, so the figure is
# the median of the ratios of runs taken next to each other.
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${BENCH_SECONDS:-5}"
reps="${BENCH_REPS:-3}"

source "$repo/bench/common.sh"
gate=$(bench_gate forward_auth)
cores=$(nproc)
pin() { if ((cores >= 10)); then echo "$1"; else echo "0-$((cores - 1))"; fi; }

# The blocklist step of the built-in policy: the address is not listed, answered once, cached.
dns_port=$(free_port)
taskset -c "$(pin 8)" python3 "$repo/bench/dns_responder.py" "$dns_port" &
pids+=($!)
gate_port=$(free_port)
BIND="127.0.0.1:$gate_port" METRICS_BIND="127.0.0.1:$(free_port)" TARGET="http://127.0.0.1:9" \
  SLOG_LEVEL=INFO QUORVIN_FORWARD_AUTH=true QUORVIN_DNS_SERVERS="127.0.0.1:$dns_port" \
  taskset -c "$(pin 0-1)" "$gate" >/dev/null 2>"$work/gate.log" &
pids+=($!)

peer_port=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 2;
error_log $work/nginx/error.log warn;
pid $work/nginx/nginx.pid;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 100000000;
  client_body_temp_path $work/nginx/b; proxy_temp_path $work/nginx/p;
  fastcgi_temp_path $work/nginx/f; uwsgi_temp_path $work/nginx/u; scgi_temp_path $work/nginx/s;
  server {
    listen 127.0.0.1:$peer_port;
    location / { auth_request /auth; return 200 ''; }
    location = /auth { internal; return 204; }
  }
}
CONF
taskset -c "$(pin 0-1)" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)
wait_port "$gate_port"
wait_port "$peer_port"

# The request a front proxy sends about an allowed page: what nginx's snippet sets.
headers=(-H 'User-Agent: quorvin-bench/1.0' -H 'Accept-Language: en' -H 'X-Real-Ip: 10.9.8.7'
  -H 'X-Original-URI: /articles/42?ref=feed' -H 'X-Forwarded-Method: GET'
  -H 'X-Forwarded-Host: example.org' -H 'X-Forwarded-Proto: https')
check="http://127.0.0.1:$gate_port/.vantral/x/cmd/quorvin/api/check"
[ "$(curl -s -o /dev/null -w '%{http_code}' "${headers[@]}" "$check")" = 200 ] ||
  { echo "forward_auth: the check does not answer 200" >&2; exit 1; }

rps() {  # url: requests per second of one wrk run
  taskset -c "$(pin 11-14)" wrk -t4 -c64 -d"${seconds}s" "${headers[@]}" "$1" |
    awk '/Non-2xx/ {bad=1} /Requests\/sec/ {r=$2} END {if (bad) print "bad"; else print r}'
}
rps "$check" >/dev/null  # warm-up
gate_runs=() peer_runs=() ratios=()
for _ in $(seq "$reps"); do
  g=$(rps "$check")
  p=$(rps "http://127.0.0.1:$peer_port/articles/42")
  [[ $g != bad && $p != bad ]] || { echo "forward_auth: answers other than 2xx" >&2; exit 1; }
  gate_runs+=("$g") peer_runs+=("$p")
  ratios+=("$(awk -v g="$g" -v p="$p" 'BEGIN {printf "%.2f", g / p}')")
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
echo "forward-auth check, allowed request, requests/s (wrk -t4 -c64, ${seconds}s, $reps pairs):"
echo "  gate check:                         ${gate_runs[*]}"
echo "  nginx auth_request to return 204:   ${peer_runs[*]}"
echo "  gate/nginx per pair ${ratios[*]}, median $(median "${ratios[@]}")x"
