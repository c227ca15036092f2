#!/usr/bin/env python3
"""Soak run of the real korvan-client against the test shelf on a private system bus.

  soak.py --cycles 2000 [--seed N]     run until that many cycles completed and every fault
                                       kind was injected --rounds times (default 2), switching
                                       faults on and off at random; measure recovery after each
  soak.py --steady 500                 that many cycles without faults: CPU time per cycle

The daemon is built with a poll period of 0 (cycles back to back) in build/soak unless that
build exists already with the same settings. Everything runs on loopback: the test shelf on
fixed free ports (the daemon's base URL is built in, so the HTTPS port is part of the build),
a private dbus-daemon whose socket lives in the run directory, and the daemon with its stderr
in a log file. The run directory (build/soak-runs/<time>) keeps the logs after the run.

A completed cycle is counted as one GET of the DC branch circuit, the last resource a cycle
reads, as the shelf receives it; cycles that end before that read are not counted.

Freshness: when a fault is cleared, the same control request (or, for a bus restart, the
moment the new bus listens) patches the manager's FirmwareVersion to a new value; the recovery
time is the time until GetShelvesInfo shows that value.

Python standard library only. Only the processes started here are ever signalled.
"""

import argparse
import ctypes
import http.client
import json
import os
import random
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHELF_SCRIPT = os.path.join(ROOT, "tests", "shelf", "test_shelf.py")
TRUST_FILE = os.path.join(ROOT, "tests", "shelf", "certs", "server.pem")
BUS_CONF_IN = os.path.join(ROOT, "tests", "support", "bus", "test-bus.conf.in")
POLICY_DIR = os.path.join(ROOT, "packaging", "dbus")

SERVICE = "com.tarvos.KyOS.powerequipment"
OBJECT = "/com/tarvos/KyOS/powerequipment/powerequipmentmanager"
INTERFACE = "com.tarvos.KyOS.powerequipment.powerequipmentmanager"

R = "/redfish/v1/"
MANAGER = R + "Managers/RMU1"
MAINS = R + "PowerEquipment/PowerShelves/1/Mains/1"
BRANCH = R + "PowerEquipment/PowerShelves/1/Branches/1"
THERMAL = R + "Chassis/PowerShelf1/ThermalSubSystem/ThermalMetrics"
PSUS = [R + "Chassis/PowerShelf1/PowerSubsystem/PowerSupplies/%d" % n for n in range(1, 7)]
RESOURCES = [MANAGER, MAINS, THERMAL, BRANCH] + PSUS

DEFAULT_PORT = 18643
READ_BOUND_MS = 3000
GRACEFUL_LINE = "SIGINT/SIGTERM received, Korvan-Client exiting gracefully."
FAULT_KINDS = ("refuse", "hang", "expire401", "malformed", "delay", "busrestart")

# Lines the faults are expected to cause, by message prefix. Anything else at warning or
# error level is reported as unexpected.
EXPECTED_PREFIXES = (
    "Redfish cycle failed:",
    "Login attempt failed:",
    "Login request timed out",
    "Connection refused during authentication",
    "Repeated login timeouts",
    "Exception while parsing or constructing",
    "D-Bus event loop ended:",
    "D-Bus initialization failed:",
    "performRedfishCycle called without an active token",
)

STOP = False


def on_signal(signum, frame):  # noqa: ARG001
    global STOP
    STOP = True


def log(msg):
    sys.stdout.write("[%s] %s\n" % (time.strftime("%H:%M:%S"), msg))
    sys.stdout.flush()


# ---- child processes ---------------------------------------------------------------------

_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent():
    # PR_SET_PDEATHSIG: a child left behind by a crashed soak script ends as well.
    _libc.prctl(1, signal.SIGTERM, 0, 0, 0)


def spawn(argv, **kw):
    return subprocess.Popen(argv, preexec_fn=_die_with_parent, **kw)


def stop_process(proc, name, grace=10.0):
    """SIGTERM to this one child by its PID, SIGKILL after the grace time; returns the code."""
    if proc is None:
        return None
    if proc.poll() is None:
        try:
            proc.send_signal(signal.SIGTERM)
            return proc.wait(grace)
        except subprocess.TimeoutExpired:
            log("%s (PID %d) ignored SIGTERM; killing it" % (name, proc.pid))
            proc.kill()
    return proc.wait()


def port_free(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def free_port(exclude=()):
    for _ in range(500):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        if port not in exclude:
            return port
    raise RuntimeError("no free loopback port")


# ---- build -------------------------------------------------------------------------------


def cache_values(build_dir):
    values = {}
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
            for line in f:
                m = re.match(r"^(KORVAN_[A-Z_]+):[A-Z]+=(.*)$", line.rstrip("\n"))
                if m:
                    values[m.group(1)] = m.group(2)
    except OSError:
        pass
    return values


def ensure_build(build_dir, port, rebuild):
    """Returns the daemon's path and the HTTPS port built into it."""
    exe = os.path.join(build_dir, "src", "app", "korvan-client")
    cache = cache_values(build_dir)
    m = re.match(r"^https://127\.0\.0\.1:(\d+)$", cache.get("KORVAN_BASE_URL", ""))
    built_port = int(m.group(1)) if m else None
    if port is None:
        port = built_port if built_port and port_free(built_port) else None
        if port is None:
            port = DEFAULT_PORT if port_free(DEFAULT_PORT) else free_port()
    same = (
        built_port == port
        and cache.get("KORVAN_POLL_PERIOD_SEC") == "0"
        and cache.get("KORVAN_TLS_TRUST_FILE") == TRUST_FILE
    )
    if same and os.path.exists(exe) and not rebuild:
        return exe, port
    log("building the soak variant in %s (port %d, poll period 0)" % (build_dir, port))
    subprocess.run(
        [
            "cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja",
            "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
            "-DKORVAN_BUILD_TESTS=OFF", "-DKORVAN_BUILD_BENCH=OFF",
            "-DKORVAN_BASE_URL=https://127.0.0.1:%d" % port,
            "-DKORVAN_TLS_TRUST_FILE=%s" % TRUST_FILE,
            "-DKORVAN_POLL_PERIOD_SEC=0",
        ],
        check=True, stdout=subprocess.DEVNULL,
    )
    subprocess.run(
        ["cmake", "--build", build_dir, "--target", "korvan-client", "--", "-j2"], check=True
    )
    return exe, port


# ---- bus, shelf, daemon ------------------------------------------------------------------


class Bus:
    def __init__(self, run_dir):
        self.run_dir = run_dir
        self.socket_path = os.path.join(run_dir, "system_bus_socket")
        self.address = "unix:path=" + self.socket_path
        policy = os.path.join(run_dir, "policy")
        os.makedirs(policy, exist_ok=True)
        user = None if os.geteuid() == 0 else os.environ.get("USER") or str(os.geteuid())
        for name in os.listdir(POLICY_DIR):
            if name.endswith(".conf"):
                with open(os.path.join(POLICY_DIR, name)) as f:
                    text = f.read()
                if user:
                    text = text.replace('<policy user="root">', '<policy user="%s">' % user)
                with open(os.path.join(policy, name), "w") as f:
                    f.write(text)
        with open(BUS_CONF_IN) as f:
            conf = f.read()
        conf = conf.replace("@LISTEN_ADDRESS@", self.address).replace("@POLICY_DIR@", policy)
        self.conf = os.path.join(run_dir, "bus.conf")
        with open(self.conf, "w") as f:
            f.write(conf)
        self.proc = None
        self.err = open(os.path.join(run_dir, "bus.err"), "ab")
        self.starts = 0

    def start(self):
        if os.path.exists(self.socket_path):
            os.unlink(self.socket_path)
        self.proc = spawn(
            ["dbus-daemon", "--config-file=" + self.conf, "--nofork", "--nopidfile"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.err,
        )
        self.starts += 1
        deadline = time.monotonic() + 20
        while not os.path.exists(self.socket_path):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("dbus-daemon did not start (see bus.err)")
            time.sleep(0.02)

    def kill(self, sig):
        """Ends the bus daemon this script started, by its PID."""
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def stop(self):
        stop_process(self.proc, "dbus-daemon")
        self.err.close()


class Shelf:
    def __init__(self, run_dir, port, control_port):
        self.err = open(os.path.join(run_dir, "shelf.err"), "ab")
        self.proc = spawn(
            [sys.executable, SHELF_SCRIPT, "--port", str(port), "--control-port",
             str(control_port), "--exit-with-parent"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=self.err,
        )
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("the test shelf did not start (see shelf.err)")
        info = json.loads(line)
        self.port = info["port"]
        self.control_port = info["controlPort"]

    def _request(self, method, path, body=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.control_port, timeout=30)
        try:
            data = None if body is None else json.dumps(body).encode()
            conn.request(method, path, body=data,
                         headers={"Content-Type": "application/json"} if data else {})
            reply = conn.getresponse()
            text = reply.read().decode()
            if reply.status != 200:
                raise RuntimeError("shelf control %s %s: %d %s" % (method, path, reply.status,
                                                                   text))
            return json.loads(text)
        finally:
            conn.close()

    def control(self, settings):
        return self._request("POST", "/control", settings)

    def stats(self):
        return self._request("GET", "/stats")

    def stop(self):
        stop_process(self.proc, "test shelf")
        self.proc.stdout.close()
        self.err.close()


def count_path(stats, path):
    total = 0
    for raw, n in stats["requests"].items():
        p = raw.split("?", 1)[0]
        if p.endswith("/"):
            p = p[:-1]
        if p == path:
            total += n
    return total


def shelves_record(address):
    """GetShelvesInfo as JSON data, or None when the call fails."""
    try:
        out = subprocess.run(
            ["busctl", "--address=" + address, "--json=short", "--timeout=5", "call",
             SERVICE, OBJECT, INTERFACE, "GetShelvesInfo"],
            capture_output=True, text=True, timeout=15,
        )
    except subprocess.TimeoutExpired:
        return None
    if out.returncode != 0:
        return None
    try:
        return json.loads(out.stdout)["data"][0]
    except (ValueError, KeyError, IndexError):
        return None


def firmware_of(record):
    try:
        return record[0][1][7]
    except (TypeError, IndexError):
        return None


def differences(a, b, where="record", limit=6):
    """Texts naming the leaves in which two decoded records differ (at most limit)."""
    out = []

    def walk(x, y, path):
        if len(out) >= limit:
            return
        if isinstance(x, list) and isinstance(y, list):
            if len(x) != len(y):
                out.append("%s: %d items -> %d" % (path, len(x), len(y)))
                return
            for i, (u, v) in enumerate(zip(x, y)):
                walk(u, v, "%s[%d]" % (path, i))
        elif x != y:
            out.append("%s: %r -> %r" % (path, x, y))

    walk(a, b, where)
    return out


def proc_sample(pid):
    sample = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM", "VmSize", "Threads"):
                sample[key] = int(value.split()[0])
    kinds = {}
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        kind = target.split(":", 1)[0] if ":" in target else "file"
        if kind == "anon_inode":
            kind = target.split(":", 1)[1].strip("[]")
        kinds[kind] = kinds.get(kind, 0) + 1
    sample["fds"] = sum(kinds.values())
    sample["fd_kinds"] = kinds
    sample["cpu_s"] = cpu_seconds(pid)
    return sample


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # After the command name: state is field 3; utime and stime are fields 14 and 15.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class DaemonLog:
    """Follows the daemon's log file and keeps each new line with the soak clock."""

    def __init__(self, path, annotated_path, t0):
        self.path = path
        self.offset = 0
        self.partial = b""
        self.t0 = t0
        self.out = open(annotated_path, "w")
        self.lines = []

    def poll(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except OSError:
            return []
        self.offset += len(data)
        data = self.partial + data
        parts = data.split(b"\n")
        self.partial = parts.pop()
        now = time.monotonic() - self.t0
        fresh = []
        for raw in parts:
            text = raw.decode("utf-8", "replace")
            self.lines.append(text)
            fresh.append(text)
            self.out.write("%9.3f %s\n" % (now, text))
        if fresh:
            self.out.flush()
        return fresh

    def note(self, text):
        self.out.write("%9.3f ---- soak: %s\n" % (time.monotonic() - self.t0, text))
        self.out.flush()


def split_line(text):
    """('ERROR', context, message) of one log line, or None."""
    m = re.match(r"^(?:<\d>)?(INFO|WARN|ERROR) \[([^\]]*)\] (.*)$", text)
    return m.groups() if m else None


def line_key(message, width=70):
    key = re.sub(r"\d+", "#", message)
    key = re.sub(r"[0-9a-f]{32}", "<token>", key)
    return key[:width]


class DaemonGone(Exception):
    pass


class Soak:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.t0 = time.monotonic()
        stamp = time.strftime("%Y%m%d-%H%M%S")
        self.run_dir = os.path.join(ROOT, "build", "soak-runs", stamp + ("-steady" if
                                                                         args.steady else ""))
        os.makedirs(self.run_dir, exist_ok=True)
        self.bus = self.shelf = self.daemon = None
        self.firmware_counter = 0
        self.samples = []  # (label, cycles, seconds, sample)
        self.faults = {k: 0 for k in FAULT_KINDS}
        self.recoveries = {k: [] for k in FAULT_KINDS}
        self.misses = {k: 0 for k in FAULT_KINDS}
        self.details = []
        self.daemon_exit = None
        self.malformed_checks = 0
        self.malformed_changed = []
        self.base_cycles = 0
        self.last_cycles = 0

    # -- set-up ---------------------------------------------------------------------------
    def start(self):
        build_dir = os.path.join(ROOT, self.args.build_dir)
        exe, port = ensure_build(build_dir, self.args.port, self.args.rebuild)
        control_port = free_port(exclude=(port,))
        log("run directory %s" % self.run_dir)
        self.bus = Bus(self.run_dir)
        self.bus.start()
        self.shelf = Shelf(self.run_dir, port, control_port)
        log("bus PID %d at %s; shelf PID %d on https://127.0.0.1:%d (control %d)"
            % (self.bus.proc.pid, self.bus.address, self.shelf.proc.pid, port, control_port))
        self.next_firmware()  # a value no built-in document has: proves the record is live
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.bus.address)
        self.log_path = os.path.join(self.run_dir, "daemon.log")
        self.daemon_err = open(self.log_path, "ab")
        self.daemon = spawn([exe], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=self.daemon_err, env=env)
        self.dlog = DaemonLog(self.log_path, os.path.join(self.run_dir, "annotated.log"),
                              self.t0)
        log("daemon PID %d (%s)" % (self.daemon.pid, exe))
        took = self.wait_fresh(self.args.recovery_deadline)
        if took is None:
            raise RuntimeError("the daemon never published a live record")
        log("first live record after %.2f s" % took)
        self.base_cycles = self.cycles()
        self.sample("start")

    def next_firmware(self, extra=None):
        self.firmware_counter += 1
        self.firmware = "soak-%d" % self.firmware_counter
        settings = {"patch": {MANAGER: {"FirmwareVersion": self.firmware}}}
        if extra:
            settings.update(extra)
        self.shelf.control(settings)

    def alive(self):
        self.dlog.poll()
        if self.daemon.poll() is not None:
            self.daemon_exit = self.daemon.returncode
            raise DaemonGone("the daemon exited with code %d" % self.daemon.returncode)
        if self.shelf.proc.poll() is not None:
            raise RuntimeError("the test shelf ended (code %d)" % self.shelf.proc.returncode)

    def cycles(self):
        self.last_cycles = count_path(self.shelf.stats(), BRANCH)
        return self.last_cycles

    def done_cycles(self):
        return self.cycles() - self.base_cycles

    def sample(self, label):
        s = proc_sample(self.daemon.pid)
        self.samples.append((label, self.last_cycles - self.base_cycles,
                             time.monotonic() - self.t0, s))
        log("sample %-6s cycles=%d RSS=%d kB HWM=%d kB threads=%d fds=%d (%s) cpu=%.2f s"
            % (label, self.last_cycles - self.base_cycles, s["VmRSS"], s["VmHWM"],
               s["Threads"], s["fds"],
               " ".join("%s %d" % kv for kv in sorted(s["fd_kinds"].items())), s["cpu_s"]))

    def wait_fresh(self, deadline_s):
        """Seconds until GetShelvesInfo shows the current firmware value, or None."""
        start = time.monotonic()
        while time.monotonic() - start < deadline_s:
            self.alive()
            if firmware_of(shelves_record(self.bus.address)) == self.firmware:
                return time.monotonic() - start
            time.sleep(0.1)
        return None

    def idle(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end and not STOP:
            self.alive()
            time.sleep(min(0.5, max(0.0, end - time.monotonic())))

    # -- faults ---------------------------------------------------------------------------
    def fault(self, kind):
        rng = self.rng
        self.faults[kind] += 1
        n = self.faults[kind]
        desc = kind
        if kind == "refuse":
            hold = rng.uniform(2, 30)
            desc = "refuse for %.1f s" % hold
            self.begin(desc, {"refuse": True})
            self.idle(hold)
            self.clear(kind, desc, {"refuse": False})
        elif kind == "hang":
            hold = rng.choice([rng.uniform(1, 10), rng.uniform(10, 45)])
            desc = "hang for %.1f s" % hold
            self.begin(desc, {"hang": True})
            self.idle(hold)
            self.clear(kind, desc, {"hang": False})
        elif kind == "expire401":
            desc = "expireTokens (reads answer 401)"
            self.dlog.note("fault on: " + desc)
            log("fault %s" % desc)
            self.clear(kind, desc, {"expireTokens": True})
        elif kind == "malformed":
            paths = rng.sample(RESOURCES, rng.randint(1, 3))
            hold = rng.uniform(2, 15)
            desc = "malformed body on %s for %.1f s" % (
                ", ".join(p[len(R):] for p in paths), hold)
            before = shelves_record(self.bus.address)
            self.begin(desc, {"body": {p: "{not json" for p in paths}})
            self.idle(hold)
            # Bad bodies must leave the last good data in the record.
            during = shelves_record(self.bus.address)
            if before is not None and during is not None:
                self.malformed_checks += 1
                changed = differences(before, during)
                if changed:
                    self.malformed_changed.append((desc, changed))
                    log("  RECORD CHANGED during the fault: %s" % "; ".join(changed))
                    self.dlog.note("record changed during the fault: " + "; ".join(changed))
            self.clear(kind, desc, {"body": None})
        elif kind == "delay":
            path = rng.choice(RESOURCES)
            delay = rng.randint(READ_BOUND_MS + 500, 8000)
            hold = rng.uniform(4, 20)
            desc = "delay %d ms on %s for %.1f s" % (delay, path[len(R):], hold)
            self.begin(desc, {"pathDelayMs": {path: delay}})
            self.idle(hold)
            self.clear(kind, desc, {"pathDelayMs": None})
        elif kind == "busrestart":
            sig = signal.SIGKILL if n % 2 == 0 else signal.SIGTERM
            down = rng.uniform(0, 6)
            desc = "bus daemon %s, down %.1f s" % (signal.Signals(sig).name, down)
            self.dlog.note("fault on: " + desc + " (PID %d)" % self.bus.proc.pid)
            log("fault %-10s #%d: %s" % (kind, n, desc))
            self.bus.kill(sig)
            self.idle(down)
            self.bus.start()
            # The record of a fresh adaptor starts empty; the patch proves a new cycle ran.
            self.measure(kind, desc, lambda: self.next_firmware())

    def begin(self, desc, settings):
        self.dlog.note("fault on: " + desc)
        log("fault %s" % desc)
        self.shelf.control(settings)

    def clear(self, kind, desc, settings):
        self.measure(kind, desc, lambda: self.next_firmware(settings))

    def measure(self, kind, desc, action):
        action()
        self.dlog.note("fault off (%s), waiting for firmware %s" % (desc, self.firmware))
        took = self.wait_fresh(self.args.recovery_deadline)
        if took is None:
            self.misses[kind] += 1
            log("  MISS: no live record %d s after clearing: %s" % (
                self.args.recovery_deadline, desc))
            self.dlog.note("recovery MISS after " + desc)
        else:
            self.recoveries[kind].append(took)
            log("  recovered in %.2f s (cycles so far %d)" % (took, self.done_cycles()))
            self.dlog.note("recovered in %.2f s" % took)
        self.details.append((kind, desc, took))

    # -- runs -----------------------------------------------------------------------------
    def soak(self):
        target = self.args.cycles
        next_sample = time.monotonic() + self.args.sample_every
        round_ = []
        rounds_done = 0
        while not STOP:
            if self.done_cycles() >= target and rounds_done >= self.args.rounds and not round_:
                break
            if self.args.max_minutes and time.monotonic() - self.t0 > self.args.max_minutes * 60:
                log("time budget of %d min reached" % self.args.max_minutes)
                break
            self.idle(self.rng.uniform(self.args.gap_min, self.args.gap_max))
            if STOP:
                break
            if time.monotonic() > next_sample:
                self.sample("mid")
                next_sample = time.monotonic() + self.args.sample_every
            if not round_:
                round_ = list(FAULT_KINDS)
                self.rng.shuffle(round_)
            self.fault(round_.pop())
            if not round_:
                rounds_done += 1
        # A last freshness check in the clear, then the end sample.
        self.next_firmware()
        self.wait_fresh(self.args.recovery_deadline)

    def steady(self):
        target = self.args.steady
        c0 = self.cycles()
        cpu0 = cpu_seconds(self.daemon.pid)
        w0 = time.monotonic()
        while not STOP and self.cycles() - c0 < target:
            self.alive()
            time.sleep(0.5)
        c1 = self.cycles()
        cpu1 = cpu_seconds(self.daemon.pid)
        w1 = time.monotonic()
        self.steady_result = (c1 - c0, cpu1 - cpu0, w1 - w0)

    def finish(self):
        """Stops the daemon with SIGTERM, then the shelf and the bus; returns problems."""
        problems = []
        if self.daemon is not None and self.daemon.poll() is not None:
            self.daemon_exit = self.daemon.returncode
        elif self.daemon is not None:
            self.cycles()
            try:
                self.sample("end")
            except OSError:
                pass
            self.dlog.note("SIGTERM to the daemon")
            t = time.monotonic()
            self.daemon.send_signal(signal.SIGTERM)
            try:
                self.daemon_exit = self.daemon.wait(30)
                self.stop_took = time.monotonic() - t
            except subprocess.TimeoutExpired:
                problems.append("the daemon did not end within 30 s of SIGTERM; killed")
                self.daemon.kill()
                self.daemon.wait()
                self.daemon_exit = None
        if self.daemon is not None:
            self.dlog.poll()
            if self.daemon_exit != 0:
                problems.append("daemon exit code %s (expected 0)" % self.daemon_exit)
            if not any(GRACEFUL_LINE in line for line in self.dlog.lines):
                problems.append("no graceful-exit log line")
            self.daemon_err.close()
        if self.shelf:
            self.shelf.stop()
        if self.bus:
            self.bus.stop()
        return problems

    # -- report ---------------------------------------------------------------------------
    def report(self, problems):
        print()
        print("=" * 78)
        elapsed = time.monotonic() - self.t0
        cycles = self.last_cycles - self.base_cycles
        print("run directory: %s" % self.run_dir)
        print("duration: %.0f s (%.1f min); cycles completed (branch reads after the first "
              "live record): %d" % (elapsed, elapsed / 60, cycles))
        if self.args.steady and hasattr(self, "steady_result"):
            n, cpu, wall = self.steady_result
            print("steady: %d cycles in %.1f s (%.1f ms wall per cycle); daemon CPU %.3f s "
                  "= %.3f ms per cycle" % (n, wall, 1000 * wall / max(n, 1), cpu,
                                           1000 * cpu / max(n, 1)))
        if not self.args.steady:
            print("faults injected: " + ", ".join("%s %d" % (k, v) for k, v in
                                                  self.faults.items()))
            print("recovery times after the fault was cleared (s):")
            print("record compared before and during malformed bodies: %d times, changed %d"
                  % (self.malformed_checks, len(self.malformed_changed)))
            for desc, changed in self.malformed_changed[:5]:
                print("  %s: %s" % (desc, "; ".join(changed)))
            for k in FAULT_KINDS:
                r = self.recoveries[k]
                if r:
                    print("  %-10s n=%-3d min %6.2f  median %6.2f  max %6.2f  misses %d"
                          % (k, len(r), min(r), statistics.median(r), max(r), self.misses[k]))
                else:
                    print("  %-10s n=0   misses %d" % (k, self.misses[k]))
        print("daemon samples (cycles, seconds, VmRSS kB, VmHWM kB, threads, fds, CPU s):")
        for label, c, t, s in self.samples:
            print("  %-6s %6d %7.0f %8d %8d %4d %4d %8.2f" % (label, c, t, s["VmRSS"],
                                                            s["VmHWM"], s["Threads"],
                                                            s["fds"], s["cpu_s"]))
        counts = {}
        unexpected = {}
        for text in self.dlog.lines:
            parts = split_line(text)
            if not parts:
                unexpected[line_key(text)] = unexpected.get(line_key(text), 0) + 1
                continue
            level, _, message = parts
            if level == "INFO":
                continue
            key = "%s %s" % (level, line_key(message))
            counts[key] = counts.get(key, 0) + 1
            if not message.startswith(EXPECTED_PREFIXES):
                unexpected[key] = unexpected.get(key, 0) + 1
        print("daemon log: %d lines; warning/error lines by text prefix:" % len(self.dlog.lines))
        for key, n in sorted(counts.items(), key=lambda kv: -kv[1]):
            print("  %6d  %s" % (n, key))
        print("lines not explained by an injected fault: %d" % sum(unexpected.values()))
        for key, n in sorted(unexpected.items(), key=lambda kv: -kv[1]):
            print("  %6d  %s" % (n, key))
        print("daemon exit code: %s; graceful-exit line: %s; stop took %s" % (
            self.daemon_exit, "yes" if any(GRACEFUL_LINE in l for l in self.dlog.lines)
            else "NO", "%.2f s" % self.stop_took if hasattr(self, "stop_took") else "n/a"))
        for p in problems:
            print("PROBLEM: " + p)
        with open(os.path.join(self.run_dir, "faults.json"), "w") as f:
            json.dump({"details": self.details, "samples": self.samples}, f, indent=1)
        return 1 if problems else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cycles", type=int, default=2000)
    parser.add_argument("--steady", type=int, default=0,
                        help="cycles without faults; report CPU time per cycle")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--build-dir", default="build/soak")
    parser.add_argument("--port", type=int, default=None, help="HTTPS port (built in)")
    parser.add_argument("--rebuild", action="store_true")
    parser.add_argument("--rounds", type=int, default=2,
                        help="at least this many rounds of every fault kind")
    parser.add_argument("--recovery-deadline", type=float, default=120.0)
    parser.add_argument("--gap-min", type=float, default=3.0, help="s between faults")
    parser.add_argument("--gap-max", type=float, default=20.0)
    parser.add_argument("--sample-every", type=float, default=300.0, help="s between samples")
    parser.add_argument("--max-minutes", type=float, default=0,
                        help="end the soak after this long even below --cycles")
    args = parser.parse_args()
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(1 << 31)
    for cmd in ("dbus-daemon", "busctl", "cmake"):
        if not shutil.which(cmd):
            print("soak: %s not found" % cmd, file=sys.stderr)
            return 2
    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGTERM, on_signal)

    soak = Soak(args)
    log("seed %d" % args.seed)
    problems = []
    try:
        soak.start()
        if args.steady:
            soak.steady()
        else:
            soak.soak()
    except DaemonGone as gone:
        problems.append(str(gone))
        log("PROBLEM: %s; last log lines:" % gone)
        for line in soak.dlog.lines[-15:]:
            print("    " + line)
    except Exception as exc:  # report and clean up rather than leave children behind
        problems.append("soak aborted: %r" % (exc,))
        log("PROBLEM: %r" % (exc,))
    finally:
        problems += soak.finish()
    if soak.daemon is None:
        for p in problems:
            print("PROBLEM: " + p)
        return 1
    return soak.report(problems)


if __name__ == "__main__":
    sys.exit(main())
