#!/usr/bin/env bash
# System test under a real systemd. Builds the amd64 package for a test site whose shelf is the
# bundled test shelf on host loopback, boots a Debian 12 container (systemd-nspawn, sharing the
# host's network), installs the package there with apt and checks the service as an operator
# meets it: enabled and started by the package, unprivileged, serving the shelf's data, telling
# its state, surviving a killed system bus, restarted after a crash and a hang (watchdog),
# waiting for its bus name while the bus policy is missing, stopping cleanly, and gone after a
# purge. Then the same for a site build whose password is a systemd credential: live with the
# password file in place, a clear journal line and no login (and no restart loop) without it,
# with it empty and with the credential taken from the unit by a drop-in, live again after a
# restart once it is back, and the password in none of the installed files. The faults of the
# guide's troubleshooting table that need the service manager are caused here; their log lines
# are checked as the table quotes them (fill_row).
#
#   scripts/test_system.sh          (as root, on Debian 12)
#
# The container's root file system is built once with debootstrap (from the mirror in the
# machine's own apt sources) and kept in /var/cache/korvan-client-systest; it is built again
# when its package list changes (remove that folder to force it). Each run boots a copy of it
# in /var/tmp. The test shelf listens on 127.0.0.1:38443 (control port 38444);
# KORVAN_SYSTEST_PORT=<n> moves both (n and n+1). The site packages are built in
# build/pkg-systest (password built in) and build/pkg-systest.cred (credential). Every process the script starts (test shelf, container) is stopped when it
# ends, also on failure. A machine that cannot boot the container fails the test: nothing is
# skipped.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
port=${KORVAN_SYSTEST_PORT:-38443}
control_port=$((port + 1))
cache=/var/cache/korvan-client-systest
suite=bookworm
# Everything the package needs at run time is in the image: apt inside has no package lists,
# so it resolves the package's dependencies against what is installed and downloads nothing.
include=systemd,systemd-sysv,dbus,procps,libcurl4,libfmt9,libsystemd0,libstdc++6,libgcc-s1
trust_file=/etc/korvan-client/shelf.pem
unit=korvan-client.service
# The test shelf's password: built into the first package, the credential of the second.
shelf_password=systest-PW_4d7e1b
credential=shelf-password
credential_file=/etc/korvan-client/$credential
source "$root/scripts/names.sh"
bus_name=$KORVAN_BUS_NAME
object_path=$KORVAN_OBJECT_PATH
interface=$KORVAN_MANAGER_INTERFACE
shelf_model=RMU-3200 # the test shelf's manager model (tests/shelf/documents.py)

t_start=$SECONDS
scratch=
shelf_pid=
nspawn_pid=
init_pid=
declare -A figure=()

fail() {
  echo "test_system: FAIL: $*" >&2
  exit 1
}

now_us() {
  local t=$EPOCHREALTIME
  echo "${t//[.,]/}"
}

seconds() { # microseconds -> "12.345 s"
  printf '%d.%03d s' $(($1 / 1000000)) $(($1 % 1000000 / 1000))
}

step() {
  local name=$1 started
  shift
  started=$(now_us)
  echo "== step: $name"
  "$@"
  echo "   ok ($(seconds $(($(now_us) - started))))"
}

# ---- host side: shelf, package, container ------------------------------------------------

require_host() {
  [ "$(id -u)" -eq 0 ] || fail "run as root (the container needs it)"
  local missing=() p
  for p in systemd-container debootstrap; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "test_system: installing ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
  bash "$root/scripts/setup.sh" >/dev/null
}

# build_site <site> <password setting>: the package of a test site whose shelf is the bundled
# test shelf on host loopback, with its certificate where the package reads it; in $built.
build_site() {
  local site=$1 site_file=$scratch/$1.cmake log=$scratch/package-$1.log
  cat >"$site_file" <<SITE
set(KORVAN_BASE_URL "https://127.0.0.1:$port" CACHE STRING "")
set(KORVAN_TLS_TRUST_FILE "$trust_file" CACHE STRING "")
$2
SITE
  if ! bash "$root/scripts/package.sh" --site "$site_file" amd64 >"$log" 2>&1; then
    cat "$log" >&2
    fail "the package of the site $site did not build"
  fi
  built=$(tail -n 1 "$log" | sed -n 's/^package: //p')
  [ -f "$built" ] || fail "package.sh named no package (log: $log)"
  sed -n '/^== built-in values/,/^output folder/p' "$log"
  sed -n '/^== the password/,/^unit: /p' "$log"
  echo "package: $built ($(stat -c '%a %U:%G' "$built"))"
}

build_package() {
  local built
  build_site systest "set(KORVAN_PASSWORD \"$shelf_password\" CACHE STRING \"\")"
  deb=$built
  [ "$(stat -c %a "$deb")" = 600 ] || fail "the package with a built-in password is not mode 0600"
  [ "$(stat -c %a "$(dirname "$deb")")" = 700 ] || fail "the build tree holding the password is not mode 0700"
  build_site systest-cred "set(KORVAN_PASSWORD_CREDENTIAL \"$credential\" CACHE STRING \"\")"
  cred_deb=$built
  # The test password is known here: the credential build's tree (its package included) holds
  # it nowhere.
  ! grep -rqaF -e "$shelf_password" "$(dirname "$cred_deb")" ||
    fail "the password is in the build tree of the credential build: $(grep -rlaF -e "$shelf_password" "$(dirname "$cred_deb")")"
  echo "the test password is nowhere in $(dirname "$cred_deb") (grep -r)"
}

port_free() { # as the shelf binds: connections of a run before (TIME_WAIT) do not count
  python3 - "$1" <<'PY'
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind(("127.0.0.1", int(sys.argv[1])))
except OSError as e:
    print("port %s: %s" % (sys.argv[1], e.strerror))
    sys.exit(1)
PY
}

start_shelf() {
  local p
  for p in "$port" "$control_port"; do
    port_free "$p" >&2 || fail "127.0.0.1:$p is taken; the test shelf needs it (or set KORVAN_SYSTEST_PORT)"
  done
  python3 "$root/tests/shelf/test_shelf.py" --port "$port" --control-port "$control_port" \
    --password "$shelf_password" --exit-with-parent >"$scratch/shelf.out" 2>"$scratch/shelf.err" &
  shelf_pid=$!
  for _ in $(seq 100); do [ -s "$scratch/shelf.out" ] && break; sleep 0.1; done
  [ -s "$scratch/shelf.out" ] || { cat "$scratch/shelf.err" >&2; fail "the test shelf did not start"; }
  echo "test shelf: https://127.0.0.1:$port (PID $shelf_pid)"
}

shelfctl() {
  python3 "$root/tests/shelf/shelfctl.py" --control-port "$control_port" "$@" >/dev/null ||
    fail "the test shelf's control port did not take: $*"
}

mirror_uri() {
  local uri=
  [ -f /etc/apt/sources.list.d/debian.sources ] &&
    uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
  [ -n "$uri" ] || [ ! -f /etc/apt/sources.list ] ||
    uri=$(awk '$1 == "deb" && $0 !~ /security/ {print ($2 ~ /^\[/ ? $3 : $2); exit}' /etc/apt/sources.list)
  [ -n "$uri" ] || fail "no Debian mirror in the machine's apt sources"
  echo "$uri"
}

# The cached root file system, built when missing or made from another package list.
prepare_container() {
  local stamp="suite=$suite variant=minbase include=$include" started
  mkdir -p "$cache"
  exec 8>"$cache/lock"
  flock 8
  if [ -f "$cache/stamp" ] && [ "$(cat "$cache/stamp")" = "$stamp" ] && [ -x "$cache/root/lib/systemd/systemd" ]; then
    echo "container: cached in $cache"
  else
    started=$(now_us)
    echo "container: building $cache/root (debootstrap $suite)"
    rm -rf "$cache/root" "$cache/root.new" "$cache/stamp"
    if ! debootstrap --variant=minbase --include="$include" "$suite" "$cache/root.new" "$(mirror_uri)" \
      >"$cache/debootstrap.log" 2>&1; then
      tail -n 30 "$cache/debootstrap.log" >&2
      fail "debootstrap failed (log: $cache/debootstrap.log)"
    fi
    # No package lists and no downloaded archives: apt inside works from what is installed.
    rm -rf "$cache/root.new/var/lib/apt/lists" "$cache/root.new"/var/cache/apt/archives/*.deb
    mkdir -p "$cache/root.new/var/lib/apt/lists/partial"
    mv "$cache/root.new" "$cache/root"
    echo "$stamp" >"$cache/stamp"
    figure[cold]=$(($(now_us) - started))
    echo "container: built in $(seconds "${figure[cold]}")"
  fi
  cp -a --reflink=auto "$cache/root" "$scratch/root"
  flock -u 8
  exec 8>&-
  # What the package finds on the controller: the shelf's certificate, world-readable.
  install -D -m 0644 "$root/tests/shelf/certs/server.pem" "$scratch/root$trust_file"
  cp "$deb" "$cred_deb" "$scratch/root/root/"
}

boot_container() {
  systemd-nspawn --register=no --keep-unit --machine=korvan-systest -D "$scratch/root" --boot \
    --console=pipe </dev/null >"$scratch/nspawn.log" 2>&1 &
  nspawn_pid=$!
  local deadline=$((SECONDS + 60)) state='' child
  while [ $SECONDS -lt $deadline ]; do
    if ! kill -0 "$nspawn_pid" 2>/dev/null; then
      cat "$scratch/nspawn.log" >&2
      fail "the Debian 12 container could not boot on this machine (systemd-nspawn ended; its output is above)"
    fi
    if [ -z "$init_pid" ]; then
      for child in $(pgrep -P "$nspawn_pid" || true); do
        [ "$(cat "/proc/$child/comm" 2>/dev/null)" = systemd ] && init_pid=$child
      done
    else
      state=$(inside systemctl is-system-running 2>/dev/null || true)
      case $state in
        running) break ;;
        degraded) inside systemctl --failed --no-legend >&2 || true; break ;;
      esac
    fi
    sleep 0.2
  done
  case $state in
    running | degraded) ;;
    *) cat "$scratch/nspawn.log" >&2
      fail "the Debian 12 container did not boot within 60 s on this machine (state: ${state:-no init})" ;;
  esac
  echo "container: systemd $state (nspawn PID $nspawn_pid, init PID $init_pid)"
}

inside() {
  nsenter -t "$init_pid" -a env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    SYSTEMD_PAGER=cat SYSTEMD_COLORS=0 DEBIAN_FRONTEND=noninteractive "$@"
}

cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  set +e
  if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
    if [ $rc -ne 0 ] && [ -n "$init_pid" ]; then
      echo "--- korvan-client in the container at the failure ---" >&2
      inside systemctl status "$unit" --no-pager -n 0 >&2
      inside journalctl -u "$unit" --no-pager -n 40 >&2
    fi
    [ -n "$init_pid" ] && timeout 10 nsenter -t "$init_pid" -a systemctl poweroff 2>/dev/null
    for _ in $(seq 150); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.2; done
    if kill -0 "$nspawn_pid" 2>/dev/null; then
      echo "test_system: the container did not power off; terminating it" >&2
      kill -TERM "$nspawn_pid"
      for _ in $(seq 50); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.2; done
      # Ending the container's init ends everything in its PID namespace.
      [ -n "$init_pid" ] && kill -KILL "$init_pid" 2>/dev/null
      kill -KILL "$nspawn_pid" 2>/dev/null
    fi
    wait "$nspawn_pid" 2>/dev/null
  fi
  if [ -n "$shelf_pid" ]; then
    kill -TERM "$shelf_pid" 2>/dev/null
    wait "$shelf_pid" 2>/dev/null
  fi
  if [ $rc -ne 0 ] && [ -n "$scratch" ] && [ -s "$scratch/shelf.err" ]; then
    echo "--- test shelf ---" >&2
    tail -n 20 "$scratch/shelf.err" >&2
  fi
  [[ $scratch == /var/tmp/korvan-systest.* ]] && rm -rf "$scratch"
  echo "test_system: total $((SECONDS - t_start)) s"
  exit $rc
}

# fill_row <line> <value>...: a log line of the guide's troubleshooting table as it quotes it,
# its <...> placeholders replaced in order by the values (docs_test finds the quoted line here).
fill_row() {
  local text=$1 value head rest
  shift
  for value in "$@"; do
    [[ $text == *"<"*">"* ]] || fail "more values than placeholders for the row line '$1'"
    head=${text%%<*}
    rest=${text#*<}
    text=$head$value${rest#*>}
  done
  [[ $text != *"<"*">"* ]] || fail "a placeholder left unfilled: '$text'"
  echo "$text"
}

# ---- inside the container ----------------------------------------------------------------

prop() { inside systemctl show -p "$1" --value "$unit"; }

shelves() {
  inside busctl call "$bus_name" "$object_path" "$interface" GetShelvesInfo 2>&1 || true
}

status_line() {
  inside systemctl status "$unit" --no-pager -n 0 2>/dev/null | sed -n 's/^ *Status: "\(.*\)"$/\1/p' || true
}

# wait_for <seconds> <command...>: true once the command succeeds, false at the deadline.
wait_for() {
  local deadline=$(($(now_us) + $1 * 1000000))
  shift
  until "$@"; do
    [ "$(now_us)" -lt $deadline ] || return 1
    sleep 0.1
  done
}

unit_active() { [ "$(prop ActiveState)" = active ]; }
serves_shelf() { [[ $(shelves) == *"\"$shelf_model\""* ]]; }
serving() { unit_active && serves_shelf; }
bus_active() { [ "$(inside systemctl is-active dbus.service)" = active ]; }
started_since() { [ "$(prop InactiveExitTimestampMonotonic)" != "$1" ]; }
status_is() { [[ $(status_line) == "$1"* ]]; }
new_main_pid() {
  local pid
  pid=$(prop MainPID)
  [ "$pid" != 0 ] && [ "$pid" != "$1" ] && unit_active
}
journal() { inside journalctl -u "$unit" --no-pager "$@"; }

# Journal entries as "PRIORITY<TAB>MESSAGE" lines (journal JSON read on the host).
journal_entries() {
  journal -o json "$@" | python3 -c '
import json, sys
for line in sys.stdin:
    entry = json.loads(line)
    message = entry.get("MESSAGE")
    if isinstance(message, list):  # not valid UTF-8: bytes
        message = bytes(message).decode("utf-8", "replace")
    print("%s\t%s" % (entry.get("PRIORITY", "?"), message))'
}

step_install() {
  local started
  started=$(now_us)
  if ! inside apt-get install -y "/root/$(basename "$deb")" >"$scratch/apt.log" 2>&1; then
    cat "$scratch/apt.log" >&2
    fail "apt could not install the package in the container; a dependency missing from the image belongs in 'include' in this script"
  fi
  figure[install]=$(($(now_us) - started))
  [ "$(inside dpkg-query -W -f="\${Status}" korvan-client)" = "install ok installed" ] ||
    fail "korvan-client is not installed after apt-get install"
  grep -E 'korvan-client:|Creating (user|group)' "$scratch/apt.log" || true
}

step_running() {
  [ "$(inside systemctl is-enabled "$unit" 2>&1)" = enabled ] || fail "the package did not enable $unit"
  wait_for 30 unit_active || fail "$unit is not active 30 s after the install ($(prop ActiveState)/$(prop SubState))"
  local pid user account exe_mode
  pid=$(prop MainPID)
  user=$(inside ps -o user:32=,group:32= -p "$pid" | xargs)
  [ "$user" = "korvan-client korvan-client" ] ||
    fail "the daemon (PID $pid) runs as '$user', not as korvan-client korvan-client"
  exe_mode=$(inside stat -c '%a %U:%G' /usr/bin/korvan-client)
  [ "$exe_mode" = "750 root:korvan-client" ] ||
    fail "/usr/bin/korvan-client is $exe_mode, not 750 root:korvan-client"
  # The sandbox holds for the unprivileged process: no capabilities at all, no way to gain
  # privileges, a system call filter.
  local sandbox
  sandbox=$(inside grep -E '^(CapEff|CapPrm|CapBnd|NoNewPrivs|Seccomp):' "/proc/$pid/status" | tr -s '\t ' ' ' | xargs)
  [ "$sandbox" = "CapPrm: 0000000000000000 CapEff: 0000000000000000 CapBnd: 0000000000000000 NoNewPrivs: 1 Seccomp: 2" ] ||
    fail "the daemon's sandbox is not in force: $sandbox"
  account=$(inside getent passwd korvan-client | cut -d: -f6,7)
  [ "$account" = "/nonexistent:/usr/sbin/nologin" ] ||
    fail "the account korvan-client has home and shell '$account'"
  echo "   daemon PID $pid runs as $user, no capabilities, no new privileges, seccomp filter"
  echo "   executable $exe_mode; account home:shell $account"
  wait_for 30 serves_shelf || fail "GetShelvesInfo does not show the test shelf's data: $(shelves | head -c 300)"
  echo "   GetShelvesInfo: $(shelves | head -c 120)..."

  # A measured start: to READY (the unit turns active) and to the first live record. The
  # old instance has exited before the unit leaves "inactive", so any answer after that
  # comes from the new one.
  local before started ready_us live
  before=$(prop InactiveExitTimestampMonotonic)
  inside systemctl restart --no-block "$unit"
  wait_for 30 started_since "$before" ||
    fail "systemctl restart did not start $unit again"
  wait_for 30 serves_shelf || fail "no live record within 30 s of a start"
  live=$(now_us)
  started=$(date -d "$(inside systemctl show -p InactiveExitTimestamp --timestamp=us+utc --value "$unit" |
    cut -d' ' -f2-)" +%s%6N)
  wait_for 30 unit_active || fail "$unit did not turn active (READY=1) within 30 s of a start"
  ready_us=$(($(prop ActiveEnterTimestampMonotonic) - $(prop InactiveExitTimestampMonotonic)))
  figure[ready]=$ready_us
  figure[live]=$((live - started))
  echo "   start -> READY $(seconds "${figure[ready]}"), start -> first live record $(seconds "${figure[live]}")"
}

step_status_journal() {
  wait_for 30 status_is Live || fail "systemctl status shows no live Status: line ('$(status_line)')"
  echo "   Status: $(status_line)"
  journal_entries >"$scratch/journal.txt"
  # The logger's own "<6>" prefix became the entry's priority; the text may carry a context.
  grep -qE '^6	(.* )?Korvan-Client starting up\.\.\.$' "$scratch/journal.txt" ||
    fail "the journal has no 'Korvan-Client starting up...' at priority 6 (info): $(grep -F 'starting up' "$scratch/journal.txt")"
  echo "   $(grep -m1 -E '^6	(.* )?Korvan-Client starting up' "$scratch/journal.txt" | sed 's/^6	/priority 6: /')"

  # A fault on the shelf: an error line (priority 3) and a stale status, then live again.
  local cursor
  cursor=$(journal -n 0 --show-cursor | sed -n 's/^-- cursor: //p')
  shelfctl set '{"refuse": true}'
  wait_for 45 status_is Stale || fail "the Status: line did not turn stale with the shelf refusing ('$(status_line)')"
  echo "   Status: $(status_line)"
  journal_entries --after-cursor="$cursor" >"$scratch/journal.txt"
  grep -q '^3	' "$scratch/journal.txt" || fail "no error line (priority 3) in the journal for the refused connection"
  echo "   error line: $(grep -m1 '^3	' "$scratch/journal.txt" | cut -f2-)"
  shelfctl reset
  wait_for 60 status_is Live || fail "the Status: line did not turn live again after the fault ('$(status_line)')"
  echo "   Status: $(status_line)"
}

step_bus_kill() {
  local pid started
  pid=$(prop MainPID)
  started=$(now_us)
  # The main process only: on some hosts a kill of the whole unit fails with EIO.
  inside systemctl kill --kill-who=main -s KILL dbus.service
  # The bus comes back through its socket (the first client that connects starts it).
  if ! wait_for 10 bus_active; then
    echo "   dbus.service did not come back by itself within 10 s; starting it"
    inside systemctl start dbus.service
  fi
  wait_for 30 serving ||
    fail "the object does not answer 30 s after the system bus was killed ($(prop ActiveState), $(shelves | head -c 200))"
  figure[bus]=$(($(now_us) - started))
  if [ "$(prop MainPID)" = "$pid" ]; then
    echo "   the daemon (PID $pid) reconnected by itself"
  else
    echo "   the daemon was restarted (PID $pid -> $(prop MainPID))"
  fi
  echo "   bus killed -> object answers: $(seconds "${figure[bus]}")"
}

step_sigkill() {
  local pid started
  pid=$(prop MainPID)
  started=$(now_us)
  inside systemctl kill --kill-who=main -s KILL "$unit"
  wait_for 10 new_main_pid "$pid" || fail "systemd did not start the daemon again within 10 s of SIGKILL"
  figure[sigkill]=$(($(now_us) - started))
  echo "   PID $pid killed -> PID $(prop MainPID) active after $(seconds "${figure[sigkill]}")"
}

step_watchdog() {
  local dropin=/run/systemd/system/$unit.d pid started
  inside mkdir -p "$dropin"
  inside sh -c "printf '[Service]\nWatchdogSec=5s\n' >$dropin/test-watchdog.conf"
  inside systemctl daemon-reload
  inside systemctl restart "$unit" || fail "$unit did not start with WatchdogSec=5s"
  [ "$(prop WatchdogUSec)" = 5s ] || fail "the watchdog drop-in did not take (WatchdogUSec=$(prop WatchdogUSec))"
  pid=$(prop MainPID)
  # Running: the daemon pets the watchdog well within 5 s.
  sleep 8
  [ "$(prop MainPID)" = "$pid" ] || fail "with WatchdogSec=5s the running daemon was replaced (PID $pid -> $(prop MainPID))"
  started=$(now_us)
  inside systemctl kill --kill-who=main -s STOP "$unit"
  wait_for 30 new_main_pid "$pid" || fail "systemd did not replace the stopped daemon within 30 s"
  figure[watchdog]=$(($(now_us) - started))
  local line
  line=$(fill_row "Watchdog timeout")
  journal | grep -F "$line" >/dev/null || fail "the journal does not tell the watchdog timeout"
  echo "   $(journal | grep -m1 -F "$line" | sed 's/^.*\]: //')"
  echo "   PID $pid stopped -> PID $(prop MainPID) active after $(seconds "${figure[watchdog]}")"
  inside rm -rf "$dropin"
  inside systemctl daemon-reload
  inside systemctl restart "$unit" || fail "$unit did not start again without the watchdog drop-in"
}

# The bus policy file gone and the bus reloaded: the daemon is refused its name, says so and
# waits; once the file is back and the bus reloaded it takes the name by itself.
step_bus_policy_missing() {
  local policy=/usr/share/dbus-1/system.d/$bus_name.conf cursor line
  line=$(fill_row "D-Bus initialization failed: [org.freedesktop.DBus.Error.AccessDenied] Failed to request bus name (Permission denied). Will retry.")
  inside mv "$policy" /root/bus-policy.conf
  inside systemctl reload dbus.service
  cursor=$(journal -n 0 --show-cursor | sed -n 's/^-- cursor: //p')
  inside systemctl restart --no-block "$unit"
  wait_for 30 journal_has "$cursor" 3 "$line" ||
    fail "no error line '$line' in the journal: $(journal_entries --after-cursor="$cursor" | tail -n 5)"
  [ "$(prop ActiveState)" = activating ] || fail "without its bus name the unit is $(prop ActiveState), not activating"
  [[ $(prop StatusText) == "Starting, failing since "*": ${line%. Will retry.}" ]] ||
    fail "StatusText: '$(prop StatusText)'"
  echo "   priority 3: $line"
  echo "   StatusText: $(prop StatusText)"
  inside mv /root/bus-policy.conf "$policy"
  inside systemctl reload dbus.service
  wait_for 30 serving || fail "not serving 30 s after the policy came back and the bus was reloaded"
  echo "   policy back, bus reloaded: serving again"
}

step_stop() {
  local pid lines
  wait_for 30 serving || fail "$unit is not serving before the stop"
  pid=$(prop MainPID)
  inside systemctl stop "$unit" || fail "systemctl stop failed"
  local result
  result="$(prop ActiveState) $(prop Result) code=$(prop ExecMainCode) status=$(prop ExecMainStatus)"
  # ExecMainCode 1: the process exited (rather than being killed).
  [ "$result" = "inactive success code=1 status=0" ] ||
    fail "after systemctl stop: $result (want: inactive success code=1 status=0)"
  lines=$(journal _PID="$pid" -o cat)
  local line
  for line in "Performing cleanup before shutdown..." \
    "SIGINT/SIGTERM received, Korvan-Client exiting gracefully."; do
    grep -qF "$line" <<<"$lines" || fail "the journal lacks '$line' from PID $pid"
  done
  echo "   exit status 0; clean-up and graceful-exit lines in the journal"
}

step_purge() {
  # Running when purged: the package must stop it.
  inside systemctl start "$unit" || fail "$unit did not start before the purge"
  inside apt-get purge -y korvan-client >"$scratch/purge.log" 2>&1 ||
    { cat "$scratch/purge.log" >&2; fail "apt-get purge failed"; }
  local path
  for path in /usr/lib/systemd/system/$unit /lib/systemd/system/$unit \
    /usr/share/dbus-1/system.d/$bus_name.conf /usr/lib/sysusers.d/korvan-client.conf \
    /usr/bin/korvan-client /etc/systemd/system/multi-user.target.wants/$unit; do
    inside test ! -e "$path" -a ! -L "$path" || fail "$path is still there after the purge"
  done
  [ "$(prop LoadState)" = not-found ] || fail "systemd still knows $unit after the purge ($(prop LoadState))"
  ! inside pgrep -u korvan-client >/dev/null || fail "a korvan-client process still runs after the purge"
  [ -z "$(inside dpkg-statoverride --list /usr/bin/korvan-client)" ] ||
    fail "the stat override of /usr/bin/korvan-client is still there after the purge"
  echo "   unit, bus policy, sysusers file and executable gone; the daemon stopped"
  inside getent passwd korvan-client >/dev/null &&
    echo "   the account korvan-client stays (Debian leaves system accounts in place)"
  return 0
}

# ---- the password as a credential ---------------------------------------------------------

write_password_file() {
  printf '%s\n' "$shelf_password" | inside install -D -m 0600 -o root -g root /dev/stdin "$credential_file"
}

# journal_count <cursor> <priority> <text>: entries after the cursor at that priority whose
# message ends with the text (the logger puts its level and context before it).
journal_count() {
  journal_entries --after-cursor="$1" | awk -F'\t' -v p="$2" -v t="$3" '
    $1 == p && length($2) >= length(t) && substr($2, length($2) - length(t) + 1) == t { n++ }
    END { print n + 0 }'
}
journal_has() { [ "$(journal_count "$@")" -gt 0 ]; }

shelf_logins() {
  python3 "$root/tests/shelf/shelfctl.py" --control-port "$control_port" stats |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["logins"])'
}

freshness_state() {
  inside busctl get-property "$bus_name" "$object_path" "$KORVAN_FRESHNESS_INTERFACE" State 2>&1 || true
}

step_credential_live() {
  local cursor pid starts
  write_password_file
  cursor=$(journal -n 0 --show-cursor | sed -n 's/^-- cursor: //p')
  inside apt-get install -y "/root/$(basename "$cred_deb")" >"$scratch/apt-cred.log" 2>&1 ||
    { cat "$scratch/apt-cred.log" >&2; fail "apt could not install the credential build"; }
  local version
  version=$(inside dpkg-query -W -f='${Version}' korvan-client)
  [[ $(basename "$cred_deb") == korvan-client_${version}_amd64.deb ]] ||
    fail "installed version $version is not the one of $(basename "$cred_deb")"
  wait_for 30 status_is Live || fail "the credential build is not live with the password file in place ('$(status_line)')"
  inside systemctl cat "$unit" | grep -qxF "LoadCredential=$credential:$credential_file" ||
    fail "the unit does not load the credential"
  # Live by the new executable, started once by the install (none of the purged one runs on).
  pid=$(prop MainPID)
  [ "$(inside readlink "/proc/$pid/exe")" = /usr/bin/korvan-client ] ||
    fail "the daemon (PID $pid) runs $(inside readlink "/proc/$pid/exe"), not the installed /usr/bin/korvan-client"
  journal _PID="$pid" -o cat | grep -F 'New session token acquired.' >/dev/null ||
    fail "the daemon (PID $pid) did not log in"
  starts=$(journal_count "$cursor" 6 "Korvan-Client starting up...")
  [ "$starts" = 1 ] || fail "the install started the daemon $starts times: $(journal --after-cursor="$cursor" -o short-precise)"
  echo "   version $version; Status: $(status_line)"
  echo "   $credential_file $(inside stat -c '%a %U:%G' "$credential_file");" \
    "the service's copy $(inside stat -c '%a %U' "/run/credentials/$unit/$credential")"
  # The password is in none of the files the package installed, its maintainer scripts
  # included.
  local holders
  holders=$(inside sh -c '{ dpkg-query -L korvan-client; ls /var/lib/dpkg/info/korvan-client.*; } |
    while read -r f; do [ -f "$f" ] && [ ! -L "$f" ] && grep -qaF -e "$1" "$f" && echo "$f"; done; true' \
    sh "$shelf_password")
  [ -z "$holders" ] || fail "the password is in installed files: $holders"
  echo "   the password is in none of the $(inside dpkg-query -L korvan-client | wc -l) installed paths"
}

step_credential_missing() {
  local cursor pid restarts logins line
  inside rm -f "$credential_file"
  cursor=$(journal -n 0 --show-cursor | sed -n 's/^-- cursor: //p')
  inside systemctl restart "$unit" || fail "$unit did not start without the password file"
  line=$(fill_row "Password credential '<name>' missing: <file> does not exist; create it and restart the service" \
    "$credential" "$credential_file")
  wait_for 20 journal_has "$cursor" 3 "$line" ||
    fail "no error line '$line' in the journal: $(journal_entries --after-cursor="$cursor" | tail -n 5)"
  pid=$(prop MainPID)
  restarts=$(prop NRestarts)
  logins=$(shelf_logins)
  sleep 6 # three retries
  [ "$(prop MainPID)" = "$pid" ] && [ "$(prop NRestarts)" = "$restarts" ] && unit_active ||
    fail "without the password file the daemon did not keep running (PID $pid -> $(prop MainPID), restarts $restarts -> $(prop NRestarts))"
  [ "$(shelf_logins)" = "$logins" ] || fail "the daemon logged in without a password"
  [ "$(journal_count "$cursor" 3 "$line")" = 1 ] ||
    fail "the missing-file line is not logged exactly once"
  [[ $(prop StatusText) == "Starting, failing since "*": $line" ]] || fail "StatusText: '$(prop StatusText)'"
  [ "$(freshness_state)" = 's "Starting"' ] || fail "Freshness State is $(freshness_state), not Starting"
  echo "   priority 3: $line"
  echo "   StatusText: $(prop StatusText)"
  echo "   same PID $pid for 6 s, NRestarts $restarts, no login at the shelf, State $(freshness_state)"
}

# credential_refused <line>: the unit restarted; the line once at priority 3, on the status
# line too, and no login.
credential_refused() {
  local line=$1 cursor logins
  logins=$(shelf_logins)
  cursor=$(journal -n 0 --show-cursor | sed -n 's/^-- cursor: //p')
  inside systemctl restart "$unit" || fail "$unit did not start"
  wait_for 20 journal_has "$cursor" 3 "$line" ||
    fail "no error line '$line' in the journal: $(journal_entries --after-cursor="$cursor" | tail -n 5)"
  [[ $(prop StatusText) == "Starting, failing since "*": $line" ]] || fail "StatusText: '$(prop StatusText)'"
  [ "$(shelf_logins)" = "$logins" ] || fail "the daemon logged in without a password"
  echo "   priority 3: $line"
}

step_credential_empty() {
  inside install -m 0600 -o root -g root /dev/null "$credential_file"
  credential_refused "$(fill_row "Password credential '<name>' empty: <file> holds no password; write it and restart the service" \
    "$credential" "$credential_file")"
}

# Drop-ins that take the credential from the unit, the password file in place: emptying
# LoadCredential= leaves the unit's SetCredential= fallback, told as a file the unit did not
# load; emptying both gives the daemon no credentials at all.
step_credential_not_loaded() {
  local dropin=/run/systemd/system/$unit.d
  write_password_file
  inside mkdir -p "$dropin"
  inside sh -c "printf '[Service]\nLoadCredential=\n' >$dropin/test-no-credential.conf"
  inside systemctl daemon-reload
  credential_refused "$(fill_row "Password credential '<name>' not loaded: <file> exists but the unit did not load it; look for a drop-in that changes LoadCredential= (systemctl cat) and restart the service" \
    "$credential" "$credential_file")"
  inside sh -c "printf '[Service]\nLoadCredential=\nSetCredential=\n' >$dropin/test-no-credential.conf"
  inside systemctl daemon-reload
  credential_refused "$(fill_row "Password credential '<name>' not available: CREDENTIALS_DIRECTORY is not set (the unit's LoadCredential=<name>:<file> sets it)" \
    "$credential" "$credential" "$credential_file")"
  inside rm -rf "$dropin"
  inside systemctl daemon-reload
}

step_credential_restored() {
  write_password_file
  inside systemctl restart "$unit" || fail "$unit did not restart"
  wait_for 30 status_is Live || fail "not live after the password file came back ('$(status_line)')"
  echo "   Status: $(status_line)"
}

main() {
  trap cleanup EXIT
  trap 'exit 130' INT TERM
  require_host
  scratch=$(mktemp -d /var/tmp/korvan-systest.XXXXXX)
  local started
  started=$(now_us)
  build_package
  figure[package]=$(($(now_us) - started))
  start_shelf
  prepare_container
  started=$(now_us)
  boot_container
  figure[boot]=$(($(now_us) - started))

  step "install the package with apt" step_install
  step "active, unprivileged, serving the test shelf's data" step_running
  step "status line and journal" step_status_journal
  step "system bus killed" step_bus_kill
  step "daemon killed (SIGKILL)" step_sigkill
  step "daemon hung (SIGSTOP) under a 5 s watchdog" step_watchdog
  step "bus policy missing" step_bus_policy_missing
  step "systemctl stop" step_stop
  step "purge" step_purge
  step "credential build: live with the password file" step_credential_live
  step "credential build: password file missing" step_credential_missing
  step "credential build: password file empty" step_credential_empty
  step "credential build: drop-ins that take the credential from the unit" step_credential_not_loaded
  step "credential build: password file back, restarted" step_credential_restored

  echo "== figures"
  [ -n "${figure[cold]:-}" ] && echo "container built (debootstrap):   $(seconds "${figure[cold]}")"
  echo "package build:                  $(seconds "${figure[package]}")"
  echo "container boot:                 $(seconds "${figure[boot]}")"
  echo "apt install (incl. start):      $(seconds "${figure[install]}")"
  echo "start -> READY=1:               $(seconds "${figure[ready]}")"
  echo "start -> first live record:     $(seconds "${figure[live]}")"
  echo "bus killed -> object answers:   $(seconds "${figure[bus]}")"
  echo "SIGKILL -> active again:        $(seconds "${figure[sigkill]}")"
  echo "SIGSTOP -> replaced (5 s dog):  $(seconds "${figure[watchdog]}")"
  echo "test_system: passed"
}

main "$@"
