"""One lab run of the real daemon: the test shelf, a private system bus and the daemon with
its log, and the instruments the run modes of soak.py share: the daemon watched for its end
and its RSS, samples from /proc, the freshness of the record (the manager's FirmwareVersion
patched to a new value, then awaited in GetShelvesInfo), recovery times, and the daemon's
output counted per window of time.

Only the processes started here are ever signalled."""

import os
import random
import signal
import subprocess
import time

from korvanlab.daemonlog import DaemonLog
from korvanlab.faults import FAULT_KINDS
from korvanlab.processes import (
    ROOT, Bus, Shelf, count_path, ensure_build, free_port, log, shelves_record, spawn,
)
from korvanlab.procfs import proc_sample, proc_status
from korvanlab.resources import BRANCH, MANAGER

STOP = False


def on_signal(signum, frame):  # noqa: ARG001
    """SIGINT and SIGTERM end the run at its next check; it still cleans up and reports."""
    global STOP
    STOP = True


def stopping():
    return STOP


class DaemonGone(Exception):
    pass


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


class Lab:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.t0 = time.monotonic()
        stamp = time.strftime("%Y%m%d-%H%M%S")
        mode = ("-steady" if args.steady else "-hostile" if args.hostile else
                "-memory" if args.memory else "-hang" if getattr(args, "hang", 0) else "")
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
        """Patches the manager's FirmwareVersion to a new value, in one control request with
        the settings `extra` (a patch in it is merged)."""
        self.firmware_counter += 1
        self.firmware = "soak-%d" % self.firmware_counter
        settings = {"patch": {MANAGER: {"FirmwareVersion": self.firmware}}}
        for key, value in (extra or {}).items():
            if key == "patch" and value is not None:
                settings["patch"] = dict(value, **settings["patch"])
            else:
                settings[key] = value
        self.shelf.control(settings)

    # -- watching -------------------------------------------------------------------------
    def alive(self):
        """Reads the new log lines; raises when the daemon or the shelf ended; samples the
        RSS about every rss_every seconds and kills the daemon above --rss-limit-mb."""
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

    # -- measuring ------------------------------------------------------------------------
    def window_start(self):
        self.dlog.poll()
        return (time.monotonic(), self.dlog.total_bytes, len(self.dlog.lines),
                self.manager_reads())

    def window_end(self, kind, window):
        """Adds the daemon's output since window_start to the kind's account."""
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

    def measure(self, kind, desc, action):
        """Clears a fault by `action` (which moves the firmware value on) and counts the time
        until the record shows the new value as the kind's recovery, or a miss."""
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

    # -- daemon restarts and the end ------------------------------------------------------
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
        if code != 0 or not self.dlog.graceful(lines0):
            self.restart_problems.append("daemon PID %d ended with code %s%s" % (
                self.daemon.pid, code, "" if code != 0 else " without the graceful line"))
        self.spawn_daemon()

    def respawn_after_kill(self):
        self.daemon_exit = None
        self.next_firmware()
        self.spawn_daemon()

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
            if not self.dlog.graceful():
                problems.append("no graceful-exit log line")
            self.daemon_err.close()
        if self.shelf:
            self.shelf.stop()
        if self.bus:
            self.bus.stop()
        return problems
