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
  soak.py --hang 300 [--poll-period 10]
                                       the shelf accepts and reads every request but answers
                                       none for that many seconds, then answers again: the
                                       daemon's threads and its connections to the shelf
                                       every second (at most the per-host limit plus two),
                                       and how long until they are back to steady state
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
Each kind is one row of the fault table in korvanlab/faults.py.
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
import os
import random
import shutil
import signal
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from korvanlab.faults import (  # noqa: E402
    BODY_CAP, FAULT_KINDS, FAULTS, FILLERS, HOSTILE_CLEAR, READABLE, TREATMENTS, bad_token,
    filler_body, status_paths, treatment, value_measure,
)
from korvanlab.lab import DaemonGone, Lab, on_signal, stopping  # noqa: E402
from korvanlab.processes import ROOT, log, shelves_record  # noqa: E402
from korvanlab.procfs import cpu_seconds, proc_status, reset_peak, tcp_connections  # noqa: E402
from korvanlab.report import memory_line, report  # noqa: E402
from korvanlab.resources import MANAGER, RESOURCES, SHORT  # noqa: E402


class Soak(Lab):
    """The run modes; the shelf, bus, daemon and the instruments come from Lab."""

    # -- faults ---------------------------------------------------------------------------
    def fault(self, kind):
        window = self.window_start()
        self.inject(FAULTS[kind])
        self.window_end(kind, window)

    def inject(self, fault):
        """One fault of a row of the fault table: switched on, held, cleared, and the time
        until the record is fresh again measured."""
        self.faults[fault.name] += 1
        n = self.faults[fault.name]
        switch, what = fault.on(self, n)
        hold = fault.hold(self.rng) if fault.hold else None
        desc = fault.text.format(kind=fault.name, n=n, what=what, hold=hold)
        before = shelves_record(self.bus.address) if fault.keeps_record else None
        if fault.at == "bus":
            self.dlog.note("fault on: " + desc + " (PID %d)" % self.bus.proc.pid)
            log("fault %-10s #%d: %s" % (fault.name, n, desc))
            self.bus.kill(switch)
        else:
            self.dlog.note("fault on: " + desc)
            log("fault %s" % desc)
            if switch is not None:
                self.shelf.control(switch)
        if hold is not None:
            self.idle(hold)
        if fault.keeps_record:
            self.compare_record(desc, before)
        if fault.at == "bus":
            self.bus.start()
        self.measure(fault.name, desc, lambda: self.next_firmware(fault.clear))

    # -- runs -----------------------------------------------------------------------------
    def soak(self):
        target = self.args.cycles
        next_sample = time.monotonic() + self.args.sample_every
        round_ = []
        rounds_done = 0
        while not stopping():
            if self.done_cycles() >= target and rounds_done >= self.args.rounds and not round_:
                break
            if self.args.max_minutes and time.monotonic() - self.t0 > self.args.max_minutes * 60:
                log("time budget of %d min reached" % self.args.max_minutes)
                break
            self.idle(self.rng.uniform(self.args.gap_min, self.args.gap_max))
            if stopping():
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
        all_kinds = list(TREATMENTS)
        readable = list(READABLE)
        with_status = status_paths(self.documents)
        initial = shelves_record(self.bus.address)
        current = {}  # key -> {path: value} switched on now
        self.hostile_phases = {"all": 0, "badtoken": 0}
        self.phase_cycles = []  # cycles the daemon started in each phase of hostile documents
        phase = 0
        end = time.monotonic() + args.hostile
        next_sample = time.monotonic() + args.sample_every
        window = self.window_start()
        while not stopping() and time.monotonic() < end:
            phase += 1
            if phase % 4 == 0:
                settings, desc = bad_token(self)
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
                    for key, value in treatment(self, what, path, phase).items():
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
            while not stopping() and time.monotonic() < phase_end:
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
            if stopping():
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
            log("  %s" % memory_line(row))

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

    def hang(self):
        """A shelf that hangs every request for --hang seconds, then answers again."""
        seconds = self.args.hang
        self.wait_fresh(self.args.recovery_deadline)
        steady = (self.threads(), self.connections())
        log("steady before the hang: %d threads, %d connections" % steady)
        self.shelf.control({"hang": True})
        peak = [0, 0]
        end = time.monotonic() + seconds
        while not stopping() and time.monotonic() < end:
            self.alive()
            now = (self.threads(), self.connections())
            peak = [max(peak[0], now[0]), max(peak[1], now[1])]
            time.sleep(1)
        log("during the %d s hang at most %d threads, %d connections" % (seconds, *peak))
        self.shelf.control({"hang": False})
        start = time.monotonic()
        back = None
        while not stopping() and time.monotonic() - start < 120:
            self.alive()
            if (self.threads(), self.connections()) == steady:
                back = time.monotonic() - start
                break
            time.sleep(1)
        log("back to %d threads and %d connections after %s" % (
            *steady, "%.0f s" % back if back is not None else "more than 120 s"))
        self.hang_result = (steady, peak, back)

    def threads(self):
        return proc_status(self.daemon.pid)["Threads"]

    def connections(self):
        """The daemon's TCP connections to the shelf, whatever their state."""
        return sum(tcp_connections(self.daemon.pid, self.shelf.port).values())

    def steady(self):
        target = self.args.steady
        c0 = self.cycles()
        cpu0 = cpu_seconds(self.daemon.pid)
        w0 = time.monotonic()
        while not stopping() and self.cycles() - c0 < target:
            self.alive()
            time.sleep(0.5)
        c1 = self.cycles()
        cpu1 = cpu_seconds(self.daemon.pid)
        w1 = time.monotonic()
        self.steady_result = (c1 - c0, cpu1 - cpu0, w1 - w0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cycles", type=int, default=2000)
    parser.add_argument("--steady", type=int, default=0,
                        help="cycles without faults; report CPU time per cycle")
    parser.add_argument("--hang", type=float, default=0,
                        help="seconds in which the shelf answers nothing")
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
        elif args.hang:
            soak.hang()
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
    return report(soak, problems)


if __name__ == "__main__":
    sys.exit(main())
