#!/usr/bin/env python3
"""Soak run of the real korvan-client against the test shelf on a private system bus.

  soak.py --cycles 2000 [--seed N]     run until that many cycles completed and every fault
                                       kind was injected --rounds times (default 2), switching
                                       faults on and off at random; measure recovery after each
  soak.py --steady 500                 that many cycles without faults: CPU time per cycle
  soak.py --hostile 600 [--phase-cycles 30]
                                       a permanently hostile shelf for that many seconds:
                                       every per-path hostile fault at once on the resources,
                                       with fresh texts every phase, and every fourth phase an
                                       unusable session token; the daemon's output per hour
  soak.py --memory 30 [--cap-kib 256] [--values N] [--source DIR]
                                       memory of the daemon, one fresh daemon per document
                                       kind: that many seconds of normal documents, then of
                                       documents of small values just under the body cap on
                                       every resource, then normal again

Fault kinds of --cycles: the transport and bus faults (refuse, hang, expire401, malformed,
delay, busrestart) and the hostile ones (--kinds picks some):
  forged       an error body or an enumeration text holding "\n<0>forged", "\r\n" and
               terminal escape sequences
  letters      a 300 KiB document of letters on one resource, a 200 KiB enumeration text on
               another
  smallvalues  a real document with [{},...], [[],...] or [0,...] under Oem or Status.Oem, just
               under the 256 KiB body cap
  headers      1000 extra response headers on a read or on the login
  badtoken     logins answer "abc\rdef" or an empty token (the old tokens are forgotten)
Every line the daemon writes is checked: one line of the daemon's own form ("<N>LEVEL [ctx]
message"), no control byte, no second "<" after the priority prefix, at most
MAX_LINE_BYTES long. The daemon's output is counted per fault kind; "scaled" figures stretch
each measured stretch of time by the production poll period (10 s) after every cycle the
daemon started in it (cycles = GETs of the manager document, the first read of a cycle), as
the same answers would arrive at a daemon that polls every 10 s.

The daemon is built with a poll period of 0 (cycles back to back; --poll-period changes it)
in build/soak (--build-dir) from this tree (--source) unless that build exists already with the
same settings. Everything runs on loopback: the test shelf on fixed free ports (the daemon's
base URL is built in, so the HTTPS port is part of the build), a private dbus-daemon whose
socket lives in the run directory (its policy grants the service's name to the account
running the soak), and the daemon with its stderr in a log file. The run directory
(build/soak-runs/<time>) keeps the logs after the run.

A completed cycle is counted as one GET of the DC branch circuit, the last resource a cycle
reads, as the shelf receives it; cycles that end before that read are not counted.

Freshness: when a fault is cleared, the same control request (or, for a bus restart, the
moment the new bus listens) patches the manager's FirmwareVersion to a new value; the recovery
time is the time until GetShelvesInfo shows that value.

Python standard library only. Only the processes started here are ever signalled.
"""

import argparse
import json
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from korvanlab.processes import (  # noqa: E402
    ROOT, Bus, Shelf, count_path, ensure_build, free_port, log, shelves_record, spawn,
    stop_process,
)
from korvanlab.procfs import cpu_seconds, proc_sample, proc_status, reset_peak  # noqa: E402

R = "/redfish/v1/"
MANAGER = R + "Managers/RMU1"
MAINS = R + "PowerEquipment/PowerShelves/1/Mains/1"
BRANCH = R + "PowerEquipment/PowerShelves/1/Branches/1"
THERMAL = R + "Chassis/PowerShelf1/ThermalSubSystem/ThermalMetrics"
PSUS = [R + "Chassis/PowerShelf1/PowerSubsystem/PowerSupplies/%d" % n for n in range(1, 7)]
RESOURCES = [MANAGER, MAINS, THERMAL, BRANCH] + PSUS
SHORT = dict({MANAGER: "manager", MAINS: "mains", THERMAL: "thermal", BRANCH: "branch"},
             **{p: "psu%d" % n for n, p in enumerate(PSUS, 1)})

SESSIONS = R + "SessionService/Sessions"

READ_BOUND_MS = 3000
PRODUCTION_POLL_S = 10
GRACEFUL_LINE = "SIGINT/SIGTERM received, Korvan-Client exiting gracefully."
BASIC_KINDS = ("refuse", "hang", "expire401", "malformed", "delay", "busrestart")
HOSTILE_KINDS = ("forged", "letters", "smallvalues", "headers", "badtoken")
FAULT_KINDS = BASIC_KINDS + HOSTILE_KINDS
BODY_CAP = 256 * 1024
# A message is cut at 2048 bytes; the priority, level and context come on top.
MAX_LINE_BYTES = 2048 + 80
FORGED = "\n<0>forged\r\n<1>again\x1b[2J\x1b]0;pwned\x07"
FILLERS = {"objects": "{}", "arrays": "[]", "numbers": "0"}
# Everything a hostile fault may have switched on, back to normal. The manager's patch comes
# back with the next firmware value.
HOSTILE_CLEAR = {
    "body": None, "status": None, "statusBody": None, "extraHeaders": None,
    "token": None, "emptyToken": False,
    "patch": {p: None for p in RESOURCES if p != MANAGER},
}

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
    "Could not publish the record's freshness:",
)
# The non-200 line names the reader: "Thermal response code: 500: ...".
EXPECTED_LINE = re.compile(r"^(?:%s|\w+ response code: )" % "|".join(map(re.escape,
                                                                          EXPECTED_PREFIXES)))
DAEMON_LINE = re.compile(rb"^<[0-7]>(?:INFO|WARN|ERROR) \[[^\]]*\] ")

STOP = False


def on_signal(signum, frame):  # noqa: ARG001
    global STOP
    STOP = True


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


class DaemonLog:
    """Follows the daemon's log file and keeps each new line with the soak clock."""

    def __init__(self, path, annotated_path, t0):
        self.path = path
        self.offset = 0
        self.partial = b""
        self.t0 = t0
        self.out = open(annotated_path, "w")
        self.lines = []
        self.total_bytes = 0  # with the line ends
        self.longest = 0
        self.violations = {}  # what -> [count, first examples]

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
            self.audit(raw)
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

    def audit(self, raw):
        """Checks one line as journald would read it (it splits at line ends and takes a
        leading <N> as the priority)."""
        self.total_bytes += len(raw) + 1
        self.longest = max(self.longest, len(raw))
        m = DAEMON_LINE.match(raw)
        if not m:
            # A line break that reached the output starts a line of the shelf's making.
            self.violation("not a line of the daemon's form", raw)
        if raw[3:4] == b"<" or (not m and raw[:1] == b"<"):
            self.violation("a priority prefix not of the daemon's making", raw)
        if m and raw[m.end():m.end() + 1] == b"<":
            self.violation("message starts with '<'", raw)
        if any(b < 0x20 or b == 0x7F for b in raw):
            self.violation("control byte", raw)
        if len(raw) > MAX_LINE_BYTES:
            self.violation("longer than %d bytes" % MAX_LINE_BYTES, raw)

    def violation(self, what, raw):
        entry = self.violations.setdefault(what, [0, []])
        entry[0] += 1
        if len(entry[1]) < 3:
            entry[1].append("%r%s (%d bytes)" % (raw[:160], "..." if len(raw) > 160 else "",
                                                 len(raw)))

    def finish(self):
        self.poll()
        if self.partial:
            self.violation("unterminated last line", self.partial)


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


# ---- hostile documents -------------------------------------------------------------------

VALUE_BOUND = 20000  # the daemon refuses documents with more values, before parsing


def value_measure(text):
    """The daemon's own bound of the number of values in a text: one, plus every opening
    bracket and every comma outside strings."""
    values, in_string, escaped = 1, False, False
    for c in text:
        if in_string:
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                in_string = False
        elif c == '"':
            in_string = True
        elif c in "{[,":
            values += 1
    return values


def filler_body(document, kind, where, cap, values=None):
    """(text, filler values) of a document with an array of small values in Oem.Filler or
    Status.Oem.Filler: `values` of them, "max" for the most the daemon still parses, or by
    default as many as fit in a body just under `cap` bytes."""
    doc = json.loads(json.dumps(document))
    holder = doc if where == "Oem" else doc.setdefault("Status", {})
    holder.setdefault("Oem", {})["Filler"] = "@@FILL@@"
    head, tail = json.dumps(doc, separators=(",", ":")).split('"@@FILL@@"')
    item = FILLERS[kind]

    def text(n):
        return head + "[" + ",".join([item] * n) + "]" + tail

    if values == "max":
        # Every item but the first adds a comma, and an opening bracket if it has one.
        per_item = 1 + (item[0] in "{[")
        n = (VALUE_BOUND - value_measure(text(1))) // per_item + 1
        while n > 0 and value_measure(text(n)) > VALUE_BOUND:
            n -= 1
    elif values:
        n = int(values)
    else:
        n = (cap - 1 - len(head) - len(tail) - 2 + 1) // (len(item) + 1)
    return text(n), n


def letters(size, n):
    return chr(ord("A") + n % 26) * size


class Soak:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.t0 = time.monotonic()
        stamp = time.strftime("%Y%m%d-%H%M%S")
        mode = ("-steady" if args.steady else "-hostile" if args.hostile else
                "-memory" if args.memory else "")
        self.run_dir = os.path.join(ROOT, "build", "soak-runs", stamp + mode)
        os.makedirs(self.run_dir, exist_ok=True)
        self.bus = self.shelf = self.daemon = None
        self.firmware_counter = 0
        self.samples = []  # (label, cycles, seconds, sample)
        self.faults = {k: 0 for k in FAULT_KINDS}
        self.recoveries = {k: [] for k in FAULT_KINDS + ("hostile",)}
        self.misses = {k: 0 for k in FAULT_KINDS + ("hostile",)}
        self.details = []
        self.daemon_exit = None
        self.record_checks = 0
        self.record_changed = []
        self.restart_problems = []
        self.base_cycles = 0
        self.last_cycles = 0
        self.kinds = FAULT_KINDS
        # Daemon output while each fault kind was on (until recovery):
        # kind -> [windows, seconds, cycles started, lines, bytes]
        self.output = {}
        self.rss = []  # (seconds, VmRSS kB) of the current daemon, about once a second
        self.rss_every = 1.0
        self.rss_next = 0.0
        self.hwm = 0
        self.documents = {}
        self.exe = None

    # -- set-up ---------------------------------------------------------------------------
    def start(self):
        build_dir = os.path.join(ROOT, self.args.build_dir)
        exe, port = ensure_build(build_dir, self.args.port, self.args.rebuild,
                                 self.args.source, self.args.poll_period)
        control_port = free_port(exclude=(port,))
        log("run directory %s" % self.run_dir)
        self.bus = Bus(self.run_dir)
        self.bus.start()
        self.shelf = Shelf(self.run_dir, port, control_port)
        log("bus PID %d at %s; shelf PID %d on https://127.0.0.1:%d (control %d)"
            % (self.bus.proc.pid, self.bus.address, self.shelf.proc.pid, port, control_port))
        self.documents = self.shelf.documents()
        self.next_firmware()  # a value no built-in document has: proves the record is live
        self.exe = exe
        self.log_path = os.path.join(self.run_dir, "daemon.log")
        self.daemon_err = open(self.log_path, "ab")
        self.dlog = DaemonLog(self.log_path, os.path.join(self.run_dir, "annotated.log"),
                              self.t0)
        self.spawn_daemon()
        self.base_cycles = self.cycles()
        self.sample("start")

    def spawn_daemon(self):
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.bus.address)
        self.daemon = spawn([self.exe], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=self.daemon_err, env=env)
        log("daemon PID %d (%s)" % (self.daemon.pid, self.exe))
        took = self.wait_fresh(self.args.recovery_deadline)
        if took is None:
            raise RuntimeError("the daemon never published a live record")
        log("first live record after %.2f s" % took)
        self.rss = []  # from the first live record on
        self.rss_next = 0.0

    def next_firmware(self, extra=None):
        self.firmware_counter += 1
        self.firmware = "soak-%d" % self.firmware_counter
        settings = {"patch": {MANAGER: {"FirmwareVersion": self.firmware}}}
        for key, value in (extra or {}).items():
            if key == "patch" and value is not None:
                settings["patch"] = dict(value, **settings["patch"])
            else:
                settings[key] = value
        self.shelf.control(settings)

    def alive(self):
        self.dlog.poll()
        if self.daemon.poll() is not None:
            self.daemon_exit = self.daemon.returncode
            raise DaemonGone("the daemon exited with code %d" % self.daemon.returncode)
        if self.shelf.proc.poll() is not None:
            raise RuntimeError("the test shelf ended (code %d)" % self.shelf.proc.returncode)
        now = time.monotonic()
        if now >= self.rss_next:
            self.rss_next = now + self.rss_every
            try:
                s = proc_status(self.daemon.pid)
            except OSError:
                return
            self.rss.append((now - self.t0, s["VmRSS"]))
            self.hwm = s["VmHWM"]
            limit = self.args.rss_limit_mb * 1024
            if limit and s["VmRSS"] > limit:
                self.daemon.kill()  # our own child, by its PID
                self.daemon.wait()
                self.daemon_exit = self.daemon.returncode
                raise DaemonGone("the daemon reached %d kB RSS (limit %d MB); killed"
                                 % (s["VmRSS"], self.args.rss_limit_mb))

    def manager_reads(self):
        """GETs of the manager document so far: the cycles the daemon started."""
        return count_path(self.shelf.stats(), MANAGER)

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
        window = self.window_start()
        self._fault(kind)
        self.window_end(kind, window)

    def window_start(self):
        self.dlog.poll()
        return (time.monotonic(), self.dlog.total_bytes, len(self.dlog.lines),
                self.manager_reads())

    def window_end(self, kind, window):
        self.dlog.poll()
        t, b, n, c = window
        acc = self.output.setdefault(kind, [0, 0.0, 0, 0, 0])
        acc[0] += 1
        acc[1] += time.monotonic() - t
        acc[2] += self.manager_reads() - c
        acc[3] += len(self.dlog.lines) - n
        acc[4] += self.dlog.total_bytes - b

    def compare_record(self, desc, before, now=None):
        """Bad answers must leave the last good data in the record."""
        during = now if now is not None else shelves_record(self.bus.address)
        if before is None or during is None:
            return
        self.record_checks += 1
        changed = differences(before, during)
        if changed:
            self.record_changed.append((desc, changed))
            log("  RECORD CHANGED during the fault: %s" % "; ".join(changed))
            self.dlog.note("record changed during the fault: " + "; ".join(changed))

    def status_paths(self):
        return [p for p in RESOURCES if "Status" in self.documents.get(p, {})]

    def treatment(self, what, path, n):
        """Control settings that make one path hostile in one way; n makes texts fresh."""
        rng = self.rng
        if what == "forged-error":
            return {"status": {path: rng.choice([500, 503])},
                    "statusBody": {path: "oops #%d%s" % (n, FORGED)}}
        if what in ("forged-enum", "letters-enum"):
            text = FORGED + " #%d" % n if what == "forged-enum" else letters(200 * 1024, n)
            patch = {"Status": {"Health": text}}
            if path == MANAGER:
                patch["FirmwareVersion"] = self.firmware
            return {"patch": {path: patch}}
        if what == "letters-doc":
            return {"body": {path: '{"Name": "%s"}' % letters(300 * 1024, n)}}
        if what == "smallvalues":
            kind = rng.choice(sorted(FILLERS))
            where = rng.choice(["Oem", "StatusOem"])
            body, _ = filler_body(self.documents[path], kind, where, BODY_CAP)
            return {"body": {path: body}}
        if what == "headers":
            return {"extraHeaders": {path: {"count": 1000, "bytes": 64}}}
        raise ValueError(what)

    def bad_token(self):
        token = self.rng.choice([{"token": "abc\rdef"}, {"emptyToken": True}])
        return dict(token, expireTokens=True), "login token %r" % (token,)

    def hostile_fault(self, kind, n):
        """(settings, description) of one hostile fault of the given kind on random paths."""
        rng = self.rng
        if kind == "badtoken":
            return self.bad_token()
        if kind == "forged":
            paths = rng.sample(RESOURCES, rng.randint(1, 3))
            plan = [(rng.choice(["forged-error", "forged-enum"])
                     if p in self.status_paths() else "forged-error", p) for p in paths]
        elif kind == "letters":
            doc_path, enum_path = rng.sample(self.status_paths(), 2)
            plan = [("letters-doc", doc_path), ("letters-enum", enum_path)]
        elif kind == "smallvalues":
            plan = [("smallvalues", p) for p in rng.sample(RESOURCES, rng.randint(1, 3))]
        elif kind == "headers":
            if rng.random() < 0.25:
                settings = self.treatment("headers", SESSIONS, n)
                settings["expireTokens"] = True
                return settings, "1000 headers on the login"
            plan = [("headers", rng.choice(RESOURCES))]
        else:
            raise ValueError(kind)
        settings = {}
        for what, path in plan:
            for key, value in self.treatment(what, path, n).items():
                settings.setdefault(key, {}).update(value)
        return settings, ", ".join("%s on %s" % (w, p[len(R):]) for w, p in plan)

    def _fault(self, kind):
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
            self.compare_record(desc, before)
            self.clear(kind, desc, {"body": None})
        elif kind in HOSTILE_KINDS:
            settings, desc = self.hostile_fault(kind, n)
            hold = rng.uniform(3, 20)
            desc = "%s #%d: %s for %.1f s" % (kind, n, desc, hold)
            before = shelves_record(self.bus.address)
            self.begin(desc, settings)
            self.idle(hold)
            self.compare_record(desc, before)
            self.clear(kind, desc, HOSTILE_CLEAR)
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
                round_ = list(self.kinds)
                self.rng.shuffle(round_)
            self.fault(round_.pop())
            if not round_:
                rounds_done += 1
        # A last freshness check in the clear, then the end sample.
        self.next_firmware()
        self.wait_fresh(self.args.recovery_deadline)

    def hostile(self):
        """A shelf that stays hostile for --hostile seconds. Each phase puts a hostile answer
        on every resource at once, with texts no earlier phase used, for --phase-cycles cycles:
        phases 1 and 3 of every four use every kind (a body over the cap and 1000 headers end
        the daemon's cycle at that resource), phase 2 only the kinds that the daemon reads and
        refuses (so every resource is read), phase 4 is an unusable token at the login (the
        old tokens are forgotten) for --token-seconds."""
        args = self.args
        rng = self.rng
        all_kinds = ["forged-error", "forged-enum", "letters-doc", "letters-enum",
                     "smallvalues", "headers"]
        readable = ["forged-error", "forged-enum", "letters-enum", "smallvalues"]
        with_status = self.status_paths()
        initial = shelves_record(self.bus.address)
        current = {}  # key -> {path: value} switched on now
        self.hostile_phases = {"all": 0, "badtoken": 0}
        self.phase_cycles = []  # cycles the daemon started in each phase of hostile documents
        phase = 0
        end = time.monotonic() + args.hostile
        next_sample = time.monotonic() + args.sample_every
        window = self.window_start()
        while not STOP and time.monotonic() < end:
            phase += 1
            if phase % 4 == 0:
                settings, desc = self.bad_token()
                # The reads must meet the 401 (a status or 1000 headers would come first) for
                # the daemon to log in again and be handed the bad token.
                for key in ("status", "statusBody", "body", "patch", "extraHeaders"):
                    settings[key] = {p: None for p in current.get(key, {})}
                    current[key] = {}
                settings["patch"][MANAGER] = {"FirmwareVersion": self.firmware}
                hold_s, hold_cycles = args.token_seconds, None
                self.hostile_phases["badtoken"] += 1
            else:
                kinds = readable if phase % 4 == 2 else all_kinds
                # Paths with a Status first get the enumeration kinds; the rest at random.
                plan = {}
                order = rng.sample(with_status, len(with_status))
                for what in ("forged-enum", "letters-enum"):
                    plan[order.pop()] = what
                for path in RESOURCES:
                    if path not in plan:
                        left = [k for k in kinds if k not in plan.values()
                                and not k.endswith("-enum")]
                        plan[path] = (rng.choice(left) if left else
                                      rng.choice([k for k in kinds if not k.endswith("-enum")]))
                wanted = {}
                for path, what in plan.items():
                    for key, value in self.treatment(what, path, phase).items():
                        wanted.setdefault(key, {}).update(value)
                settings = {"token": None, "emptyToken": False}
                for key in ("status", "statusBody", "body", "patch", "extraHeaders"):
                    new = wanted.get(key, {})
                    change = {p: None for p in current.get(key, {}) if p not in new}
                    change.update(new)
                    if key == "patch" and MANAGER not in new:
                        change[MANAGER] = {"FirmwareVersion": self.firmware}
                    settings[key] = change
                    current[key] = new
                desc = "phase %d: %s" % (phase, ", ".join(
                    "%s %s" % (SHORT[p], w) for p, w in plan.items()))
                hold_s, hold_cycles = args.phase_max_seconds, args.phase_cycles
                self.hostile_phases["all"] += 1
            self.dlog.note(desc)
            if phase <= 8 or phase % 50 == 0:
                log(desc[:150])
            c0 = self.manager_reads()
            self.shelf.control(settings)
            phase_end = min(end, time.monotonic() + hold_s)
            while not STOP and time.monotonic() < phase_end:
                self.alive()
                if hold_cycles and self.manager_reads() - c0 >= hold_cycles:
                    break
                time.sleep(0.1)
            if hold_cycles:
                self.phase_cycles.append(self.manager_reads() - c0)
            if time.monotonic() > next_sample:
                self.sample("mid")
                next_sample = time.monotonic() + args.sample_every
            if phase % 4 == 0 or phase % 25 == 1:
                self.compare_record("hostile phase %d" % phase, initial)
        self.window_end("hostile", window)
        self.hostile_total = self.output.pop("hostile")
        self.hostile_total[0] = phase
        log("hostile for %.0f s, %d phases; clearing" % (self.hostile_total[1], phase))
        self.sample("end-h")
        self.measure("hostile", "hostile shelf", lambda: self.next_firmware(HOSTILE_CLEAR))

    def memory(self):
        """For each kind of small-value document: a fresh daemon, --memory seconds of normal
        documents, as long with the hostile document on --memory-paths resources, as long
        normal again. Per stretch: the peak RSS (VmHWM, restarted at the stretch's start), and
        the steady RSS (median of the samples of its second half)."""
        args = self.args
        self.rss_every = 0.25
        paths = RESOURCES[: args.memory_paths]
        self.memory_rows = []
        variants = [(k, w) for k in ("objects", "arrays", "numbers") for w in ("Oem", "StatusOem")]
        for i, (kind, where) in enumerate(variants):
            if STOP:
                break
            if i > 0:
                self.restart_daemon()
            bodies = {}
            for p in paths:
                bodies[p] = filler_body(self.documents[p], kind, where, args.cap_kib * 1024,
                                        args.values)
            size = max(len(b) for b, _ in bodies.values())
            count = max(n for _, n in bodies.values())
            measure = max(value_measure(b) for b, _ in bodies.values())
            label = "%s under %s" % (FILLERS[kind] + ",...", where.replace("StatusOem",
                                                                       "Status.Oem"))
            row = {"variant": label, "bytes": size, "filler": count, "measure": measure,
                   "pid": self.daemon.pid}
            try:
                row["normal"] = self.memory_stretch(args.memory)
                log("%s: %d bytes, %d filler values, value measure %d, on %d resources"
                    % (label, size, count, measure, len(paths)))
                self.shelf.control({"body": {p: b for p, (b, _) in bodies.items()}})
                row["hostile"] = self.memory_stretch(args.memory)
                self.shelf.control({"body": None})
                row["after"] = self.memory_stretch(args.memory)
            except DaemonGone as gone:
                row["gone"] = str(gone)
                row["peak_seen"] = max((r for _, r in self.rss), default=0)
                log("  %s" % gone)
                self.shelf.control({"body": None})
                self.respawn_after_kill()
            self.memory_rows.append(row)
            log("  %s" % self.memory_line(row))

    def memory_stretch(self, seconds):
        self.alive()
        reset_peak(self.daemon.pid)
        start = len(self.rss)
        c0 = self.manager_reads()
        lines0 = len(self.dlog.lines)
        self.rss_next = 0.0
        self.idle(seconds)
        samples = [r for _, r in self.rss[start:]]
        half = samples[len(samples) // 2:] or samples
        return {"hwm": proc_status(self.daemon.pid)["VmHWM"],
                "steady": int(statistics.median(half)) if half else 0,
                "max": max(samples, default=0), "cycles": self.manager_reads() - c0,
                "errors": sum(1 for l in self.dlog.lines[lines0:] if "ERROR [" in l)}

    @staticmethod
    def memory_line(row):
        parts = []
        for stretch in ("normal", "hostile", "after"):
            if stretch in row:
                r = row[stretch]
                parts.append("%s: peak %d kB steady %d kB (%d cycles, %d error lines)"
                             % (stretch, r["hwm"], r["steady"], r["cycles"], r["errors"]))
        if "gone" in row:
            parts.append("GONE: %s (highest RSS seen %d kB)" % (row["gone"], row["peak_seen"]))
        return "; ".join(parts)

    def restart_daemon(self):
        """SIGTERM to the current daemon (it must end cleanly), then a fresh one."""
        lines0 = len(self.dlog.lines)
        self.daemon.send_signal(signal.SIGTERM)
        try:
            code = self.daemon.wait(30)
        except subprocess.TimeoutExpired:
            self.daemon.kill()
            code = self.daemon.wait()
            self.restart_problems.append("daemon PID %d ignored SIGTERM; killed"
                                         % self.daemon.pid)
        self.dlog.poll()
        if code != 0 or not any(GRACEFUL_LINE in l for l in self.dlog.lines[lines0:]):
            self.restart_problems.append("daemon PID %d ended with code %s%s" % (
                self.daemon.pid, code, "" if code != 0 else " without the graceful line"))
        self.spawn_daemon()

    def respawn_after_kill(self):
        self.daemon_exit = None
        self.next_firmware()
        self.spawn_daemon()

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
            self.dlog.finish()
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
        soak_mode = not (self.args.steady or self.args.hostile or self.args.memory)
        if soak_mode or self.args.hostile:
            if soak_mode:
                print("faults injected: " + ", ".join("%s %d" % (k, v) for k, v in
                                                      self.faults.items() if k in self.kinds))
            else:
                pc = getattr(self, "phase_cycles", []) or [0]
                print("hostile phases: %s; --phase-cycles %d, --token-seconds %g; cycles per "
                      "phase of hostile documents: min %d, median %g, mean %.1f, max %d"
                      % (", ".join("%s %d" % kv for kv in getattr(self, "hostile_phases",
                                                                  {}).items()),
                         self.args.phase_cycles, self.args.token_seconds, min(pc),
                         statistics.median(pc), statistics.mean(pc), max(pc)))
            print("record compared before and during bad documents and hostile faults: "
                  "%d times, changed %d" % (self.record_checks, len(self.record_changed)))
            for desc, changed in self.record_changed[:5]:
                print("  %s: %s" % (desc[:120], "; ".join(changed)))
            if self.record_changed:
                problems.append("the record changed during %d faults" % len(self.record_changed))
            print("recovery times after the fault was cleared (s):")
            for k in (self.kinds if soak_mode else ("hostile",)):
                r = self.recoveries[k]
                if r:
                    print("  %-10s n=%-3d min %6.2f  median %6.2f  max %6.2f  misses %d"
                          % (k, len(r), min(r), statistics.median(r), max(r), self.misses[k]))
                else:
                    print("  %-10s n=0   misses %d" % (k, self.misses[k]))
        if soak_mode:
            self.report_output(self.output, "fault kind")
        if self.args.hostile and hasattr(self, "hostile_total"):
            self.report_output({"hostile": self.hostile_total}, "permanently hostile "
                               "(windows = phases)")
        if self.args.memory:
            self.report_memory()
        print("daemon samples (cycles, seconds, VmRSS kB, VmHWM kB, threads, fds, CPU s):")
        for label, c, t, s in self.samples:
            print("  %-6s %6d %7.0f %8d %8d %4d %4d %8.2f" % (label, c, t, s["VmRSS"],
                                                            s["VmHWM"], s["Threads"],
                                                            s["fds"], s["cpu_s"]))
        if not self.args.memory:
            problems += self.report_rss()
        problems += self.report_lines()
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
            if not EXPECTED_LINE.match(message):
                unexpected[key] = unexpected.get(key, 0) + 1
        print("daemon log: %d lines; warning/error lines by text prefix:" % len(self.dlog.lines))
        for key, n in sorted(counts.items(), key=lambda kv: -kv[1]):
            print("  %6d  %s" % (n, key))
        print("lines not explained by an injected fault: %d" % sum(unexpected.values()))
        for key, n in sorted(unexpected.items(), key=lambda kv: -kv[1]):
            print("  %6d  %s" % (n, key))
        problems += self.restart_problems
        print("daemon exit code: %s; graceful-exit line: %s; stop took %s" % (
            self.daemon_exit, "yes" if any(GRACEFUL_LINE in l for l in self.dlog.lines)
            else "NO", "%.2f s" % self.stop_took if hasattr(self, "stop_took") else "n/a"))
        for p in problems:
            print("PROBLEM: " + p)
        with open(os.path.join(self.run_dir, "faults.json"), "w") as f:
            json.dump({"details": self.details, "samples": self.samples,
                       "output": self.output, "rss": self.rss,
                       "memory": getattr(self, "memory_rows", None)}, f, indent=1)
        return 1 if problems else 0

    def report_output(self, output, title):
        """Daemon output while faults were on, per hour, as measured and scaled to the
        production poll period."""
        extra = PRODUCTION_POLL_S - self.args.poll_period
        print("daemon output while the faults were on, per %s (cycles = manager reads; "
              "scaled: every cycle followed by %d s more, as at a %d s poll period):"
              % (title, extra, PRODUCTION_POLL_S))
        print("  %-12s %7s %8s %8s %8s %10s %10s %12s %10s %12s" % (
            "kind", "windows", "seconds", "cycles", "lines", "bytes", "lines/h", "bytes/h",
            "scaled l/h", "scaled B/h"))
        rows = sorted(output.items(), key=lambda kv: FAULT_KINDS.index(kv[0])
                      if kv[0] in FAULT_KINDS else 99)
        hostile = [0, 0.0, 0, 0, 0]
        for kind, acc in rows:
            if kind in HOSTILE_KINDS:
                hostile = [a + b for a, b in zip(hostile, acc)]
        if len(rows) > 1 and hostile[1] > 0:
            rows.append(("hostile, all", hostile))
        for kind, (windows, seconds, cycles, lines, nbytes) in rows:
            scaled = seconds + extra * cycles
            print("  %-12s %7d %8.0f %8d %8d %10d %10.0f %12.0f %10.1f %12.0f" % (
                kind, windows, seconds, cycles, lines, nbytes,
                3600 * lines / max(seconds, 1e-9), 3600 * nbytes / max(seconds, 1e-9),
                3600 * lines / max(scaled, 1e-9), 3600 * nbytes / max(scaled, 1e-9)))

    def report_rss(self):
        samples = [r for _, r in self.rss]
        if len(samples) < 4:
            return []
        q = len(samples) // 4
        second, last = statistics.median(samples[q:2 * q]), statistics.median(samples[3 * q:])
        print("daemon RSS, %d samples about 1 s apart: first %d kB, last %d kB, max %d kB, "
              "min %d kB; median of the second quarter %d kB, of the last quarter %d kB; "
              "VmHWM %d kB" % (len(samples), samples[0], samples[-1], max(samples),
                               min(samples), second, last, self.hwm))
        if last - second > self.args.rss_growth_kb:
            return ["RSS grew by %d kB from the second to the last quarter of the run"
                    % (last - second)]
        return []

    def report_lines(self):
        d = self.dlog
        print("daemon output: %d lines, %d bytes, longest line %d bytes (limit %d)"
              % (len(d.lines), d.total_bytes, d.longest, MAX_LINE_BYTES))
        problems = []
        if not d.violations:
            print("every line: the daemon's form, no control byte, no second '<', within "
                  "the limit")
        for what, (n, examples) in sorted(d.violations.items()):
            problems.append("%d lines: %s" % (n, what))
            print("  %6d lines: %s, e.g." % (n, what))
            for e in examples:
                print("           %s" % e)
        return problems

    def report_memory(self):
        print("memory per document kind (%s; fresh daemon per kind; %g s per stretch; "
              "hostile document on %d resources; kB):"
              % (self.exe, self.args.memory, self.args.memory_paths))
        print("  %-22s %7s %6s %6s | %9s %9s | %9s %9s %9s | %9s %9s | %8s %8s" % (
            "document", "bytes", "filler", "measure", "norm peak", "norm RSS", "host peak",
            "host RSS", "host max", "after pk", "after RSS", "cycles", "errors"))
        for row in self.memory_rows:
            cells = []
            for stretch in ("normal", "hostile", "after"):
                r = row.get(stretch)
                if stretch == "hostile":
                    cells += (["%9d" % r["hwm"], "%9d" % r["steady"], "%9d" % r["max"]] if r
                              else ["%9s" % "-", "%9s" % "-", "%9d" % row.get("peak_seen", 0)])
                else:
                    cells += (["%9d" % r["hwm"], "%9d" % r["steady"]] if r
                              else ["%9s" % "-"] * 2)
            stretches = [row.get(k) for k in ("normal", "hostile", "after")]
            cells.append("%8s" % "/".join(str(r["cycles"]) if r else "-" for r in stretches))
            cells.append("%8s" % "/".join(str(r["errors"]) if r else "-" for r in stretches))
            print("  %-22s %7d %6d %6d | %s %s | %s %s %s | %s %s | %s %s" % (
                (row["variant"], row["bytes"], row["filler"], row["measure"]) + tuple(cells)))
            if "gone" in row:
                print("    %s" % row["gone"])
        print("  (peak: VmHWM over the stretch; RSS: median of its second half; max: highest "
              "sample; cycles and error lines: normal/hostile/after)")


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
    parser.add_argument("--kinds", default=",".join(FAULT_KINDS),
                        help="fault kinds of the soak, comma-separated")
    parser.add_argument("--hostile", type=float, default=0,
                        help="seconds of a permanently hostile shelf")
    parser.add_argument("--phase-cycles", type=int, default=30,
                        help="--hostile: cycles per phase before the texts change")
    parser.add_argument("--phase-max-seconds", type=float, default=120.0)
    parser.add_argument("--token-seconds", type=float, default=10.0,
                        help="--hostile: seconds of an unusable token every fourth phase")
    parser.add_argument("--memory", type=float, default=0,
                        help="seconds per stretch of the memory run")
    parser.add_argument("--cap-kib", type=int, default=BODY_CAP // 1024,
                        help="--memory: the documents stay just under this size")
    parser.add_argument("--values", default=None,
                        help="--memory: filler values per document instead (a number, or "
                             "'max': the most the daemon still parses)")
    parser.add_argument("--memory-paths", type=int, default=len(RESOURCES),
                        help="--memory: hostile documents on this many resources")
    parser.add_argument("--source", default=ROOT, help="source tree of the daemon")
    parser.add_argument("--poll-period", type=int, default=0, help="built-in poll period")
    parser.add_argument("--rss-limit-mb", type=int, default=4096,
                        help="kill the daemon above this RSS (0: no limit)")
    parser.add_argument("--rss-growth-kb", type=int, default=4096,
                        help="RSS growth that counts as a problem")
    args = parser.parse_args()
    unknown = set(args.kinds.split(",")) - set(FAULT_KINDS)
    if unknown:
        parser.error("unknown fault kinds: %s" % ", ".join(sorted(unknown)))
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
        soak.kinds = tuple(k for k in FAULT_KINDS if k in args.kinds.split(","))
        soak.start()
        if args.steady:
            soak.steady()
        elif args.hostile:
            soak.hostile()
        elif args.memory:
            soak.memory()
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
