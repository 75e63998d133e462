# Shared by the bench/<area>/run.sh scripts (sourced): a scratch folder and the processes
# started, both removed on exit, loopback port helpers, and the gate of the bench build.
work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A port that stays free until a server binds it by number (see tests/system/harness.py).
free_port() { PYTHONPATH="$repo/tests/system" python3 -c 'from harness import free_port; print(free_port())'; }
wait_port() {
  for _ in $(seq 300); do (echo >/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return; sleep 0.05; done
  echo "port $1 never opened" >&2
  exit 1
}

# The gate of the bench build (BUILD_DIR, else build-bench); $1 names the bench in the error.
bench_gate() {
  local gate="${BUILD_DIR:-$repo/build-bench}/quorvin"
  [ -x "$gate" ] || { echo "$1: no gate at $gate (make bench builds it)" >&2; exit 1; }
  echo "$gate"
}
