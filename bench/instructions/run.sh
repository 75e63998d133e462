#!/usr/bin/env bash
# User-space instructions and system calls per proxied request (the ALLOW path), the gate against
# nginx's proxy_pass and HAProxy, each counted over the same wrk load in front of one nginx
# upstream: instructions by callgrind, system calls by strace -c. Unlike requests per second
# these counts do not move with the machine's other load.
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${SECONDS_PER_RUN:-5}"

source "$repo/bench/common.sh"
gate=$(bench_gate instructions)
upstream_port=$(free_port)
body="quorvin bench upstream: a fixed body of fifty-six bytes."

nginx_conf() {  # name, then the lines inside http {}
  mkdir -p "$work/$1"
  cat >"$work/$1/nginx.conf" <<CONF
daemon off;
pid $work/$1/nginx.pid;
error_log $work/$1/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 100000000;
  keepalive_timeout 300s;
  client_body_temp_path $work/$1/b; proxy_temp_path $work/$1/p; fastcgi_temp_path $work/$1/f;
  uwsgi_temp_path $work/$1/u; scgi_temp_path $work/$1/s;
  $2
}
CONF
}
nginx_conf upstream "server { listen 127.0.0.1:$upstream_port;
  location / { default_type text/plain; return 200 '$body'; } }"
(cd "$work" && exec nginx -p "$work/upstream" -c "$work/upstream/nginx.conf" -g 'worker_processes 2;') &
pids+=($!)
wait_port "$upstream_port"

load() {  # port seconds
  wrk -t1 -c4 -d"$2"s -H 'User-Agent: quorvin-bench/1.0' -H 'X-Real-Ip: 10.9.8.7' \
    -H 'Accept-Language: en' "http://127.0.0.1:$1/"
}

# Runs "$@" under callgrind with counting off, warms it up, counts one run of the load and
# prints the instructions per request.
count() {  # port, then the command
  local port=$1 out="$work/callgrind.$1"
  shift
  valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$out" "$@" \
    >/dev/null 2>"$work/valgrind.$port" &
  local pid=$!
  pids+=($pid)
  wait_port "$port"
  load "$port" 2 >/dev/null
  callgrind_control -i on "$pid" >/dev/null
  local requests
  local report
  report=$(load "$port" "$seconds")
  if grep -q "Non-2xx" <<<"$report"; then
    echo "instructions: port $port gave answers other than 200:" >&2
    echo "$report" >&2
    exit 1
  fi
  requests=$(awk '/requests in/ {print $1}' <<<"$report")
  callgrind_control -i off "$pid" >/dev/null
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  local total
  total=$(callgrind_annotate "$out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
  echo $((total / requests))
}

# Runs "$@", warms it up, counts its system calls (every thread) over one run of the load and
# prints the calls per request and the three most frequent as "name=calls/request".
syscalls() {  # port, then the command
  local port=$1 out="$work/strace.$1"
  shift
  "$@" >/dev/null 2>&1 &
  local pid=$!
  pids+=($pid)
  wait_port "$port"
  load "$port" 2 >/dev/null
  strace -c -f -o "$out" -p "$pid" 2>/dev/null &
  local tracer=$!
  sleep 1
  local requests
  requests=$(load "$port" "$seconds" | awk '/requests in/ {print $1}')
  kill -INT "$tracer"
  wait "$tracer" 2>/dev/null || true
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  local rows='$1 ~ /^[0-9.]+$/ && $NF != "total"'
  local total top
  total=$(awk -v n="$requests" "$rows"' {t += $4} END {printf "%.2f", t / n}' "$out")
  top=$(awk -v n="$requests" "$rows"' {printf "%s=%.2f\n", $NF, $4 / n}' "$out" |
    sort -t= -k2 -rn | head -3 | paste -sd' ')
  echo "$total ($top)"
}

# The blocklist step: an address that is not listed, answered once and then cached.
dns_port=$(free_port)
python3 "$repo/bench/dns_responder.py" "$dns_port" &
pids+=($!)
gate_port=$(free_port)
gate_ir=$(BIND="127.0.0.1:$gate_port" METRICS_BIND="127.0.0.1:$(free_port)" \
  TARGET="http://127.0.0.1:$upstream_port" DIFFICULTY=1 SLOG_LEVEL=INFO \
  QUORVIN_DNS_SERVERS="127.0.0.1:$dns_port" count "$gate_port" "$gate")

peer_port=$(free_port)
nginx_conf peer "upstream target { server 127.0.0.1:$upstream_port; keepalive 256;
    keepalive_requests 100000000; keepalive_timeout 300s; }
  server { listen 127.0.0.1:$peer_port;
    location / { proxy_pass http://target; proxy_http_version 1.1;
      proxy_set_header Connection ''; proxy_set_header Host \$host; } }"
peer_ir=$(count "$peer_port" nginx -p "$work/peer" -c "$work/peer/nginx.conf" \
  -g 'master_process off; worker_processes 1;')

haproxy_port=$(free_port)
cat >"$work/haproxy.cfg" <<CONF
global
  nbthread 1
defaults
  mode http
  timeout connect 5s
  timeout client 300s
  timeout server 300s
  timeout http-keep-alive 300s
  http-reuse always
frontend front
  bind 127.0.0.1:$haproxy_port
  default_backend target
backend target
  server upstream 127.0.0.1:$upstream_port
CONF
haproxy_ir=$(count "$haproxy_port" haproxy -db -f "$work/haproxy.cfg")

gate_env=(env BIND="127.0.0.1:$gate_port" METRICS_BIND="127.0.0.1:$(free_port)"
  TARGET="http://127.0.0.1:$upstream_port" DIFFICULTY=1 SLOG_LEVEL=INFO
  QUORVIN_DNS_SERVERS="127.0.0.1:$dns_port")
gate_sc=$(syscalls "$gate_port" "${gate_env[@]}" "$gate")
peer_sc=$(syscalls "$peer_port" nginx -p "$work/peer" -c "$work/peer/nginx.conf" \
  -g 'master_process off; worker_processes 1;')
haproxy_sc=$(syscalls "$haproxy_port" haproxy -db -f "$work/haproxy.cfg")

ratio() { awk -v g="$1" -v p="$2" 'BEGIN {printf "%.2f", g / p}'; }
echo "ALLOW path per request (wrk -t1 -c4, ${seconds}s; instructions: callgrind, user space only;"
echo "system calls: strace -c over every thread, the most frequent three):"
echo "| Proxy | Instructions | Gate/peer | System calls (most frequent) |"
echo "|---|---:|---:|---|"
echo "| gate | $gate_ir | | $gate_sc |"
echo "| nginx proxy_pass | $peer_ir | $(ratio "$gate_ir" "$peer_ir")x | $peer_sc |"
echo "| HAProxy, http-reuse always | $haproxy_ir | $(ratio "$gate_ir" "$haproxy_ir")x | $haproxy_sc |"
