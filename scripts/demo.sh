#!/usr/bin/env bash
# The main job: korvan-client against the bundled test shelf on loopback, on a private system
# bus, printing the live shelves record every 10 s until Ctrl-C. Stops everything it started.
# DEMO_SECONDS=<n> ends the demo by itself after about n seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
port=18443
control_port=18444

bash scripts/setup.sh
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVAN_BUILD_TESTS=OFF -DKORVAN_BUILD_BENCH=OFF \
  -DKORVAN_BASE_URL="https://127.0.0.1:$port" \
  -DKORVAN_TLS_TRUST_FILE="$root/tests/shelf/certs/server.pem" >/dev/null
cmake --build build/demo --target korvan-client korvan-shelves

run=$(mktemp -d /tmp/korvan-demo.XXXXXX)
pids=()
cleanup() {
  trap - INT TERM EXIT
  echo
  echo "demo: stopping"
  # The daemon first, so it can log its clean shutdown; then the shelf and the bus.
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ -s "$run/daemon.log" ]; then
    echo "--- last daemon log lines ---"
    tail -n 4 "$run/daemon.log"
  fi
  rm -rf "$run"
}
trap cleanup INT TERM EXIT

# A private bus with the system bus's policy and the service's own policy file, whose
# service account is here the account running the demo.
mkdir -p "$run/policy"
source scripts/names.sh
policy="$KORVAN_BUS_NAME.conf" # configured by the build from packaging/dbus/bus-policy.conf.in
sed -e "s|user=\"korvan-client\"|user=\"$(id -un)\"|" "build/demo/packaging/dbus/$policy" \
  >"$run/policy/$policy"
address="unix:path=$run/system_bus_socket"
sed -e "s|@LISTEN_ADDRESS@|$address|" -e "s|@POLICY_DIR@|$run/policy|" \
  tests/support/bus/test-bus.conf.in >"$run/bus.conf"
# The shelf and the bus in sessions of their own: Ctrl-C reaches the daemon, which closes its
# session on the shelf before the script stops the shelf and the bus.
setsid dbus-daemon --config-file="$run/bus.conf" --nofork --nopidfile &
bus_pid=$!
pids=("$bus_pid")  # stopped in reverse order of start
for _ in $(seq 100); do [ -S "$run/system_bus_socket" ] && break; sleep 0.1; done
export DBUS_SYSTEM_BUS_ADDRESS=$address

setsid python3 tests/shelf/test_shelf.py --port "$port" --control-port "$control_port" \
  >"$run/shelf.out" 2>"$run/shelf.err" &
shelf_pid=$!
pids=("$shelf_pid" "${pids[@]}")
for _ in $(seq 100); do [ -s "$run/shelf.out" ] && break; sleep 0.1; done
[ -s "$run/shelf.out" ] || { echo "demo: the test shelf did not start"; cat "$run/shelf.err"; exit 1; }

build/demo/src/app/korvan-client 2>"$run/daemon.log" &
daemon_pid=$!
pids=("$daemon_pid" "${pids[@]}")

cat <<INFO
demo: test shelf on https://127.0.0.1:$port, private bus at $address
demo: korvan-client runs as PID $daemon_pid; Ctrl-C stops everything.
demo: switch faults from another terminal, for example:
        python3 tests/shelf/shelfctl.py --control-port $control_port set '{"refuse": true}'
        python3 tests/shelf/shelfctl.py --control-port $control_port reset
INFO

started=$SECONDS
shown=0
while true; do
  sleep 2
  kill -0 "$daemon_pid" 2>/dev/null || { echo "demo: the daemon ended"; cat "$run/daemon.log"; exit 1; }
  echo
  echo "=== $(date '+%H:%M:%S') daemon log ==="
  lines=$(wc -l <"$run/daemon.log")
  tail -n +"$((shown + 1))" "$run/daemon.log" | head -n "$((lines - shown))"
  shown=$lines
  echo "=== GetShelvesInfo ==="
  # The record reader that the package installs; it finds the bus through DBUS_SYSTEM_BUS_ADDRESS.
  build/demo/src/reader/korvan-shelves || true
  if [ -n "${DEMO_SECONDS:-}" ] && [ $((SECONDS - started)) -ge "$DEMO_SECONDS" ]; then break; fi
  sleep 8
done
