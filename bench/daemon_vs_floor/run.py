"""CPU, wake-ups and memory of the real daemon against a plain libcurl polling loop.

  python3 bench/daemon_vs_floor/run.py [--cadence 2 10] [--cycles 100] [--idle-seconds 30]

For each cadence: builds the daemon pointed at the loopback test shelf with that poll period
(build/bench-<n>s, incremental; --source builds another tree) and the plain loop
(daemon_vs_floor_loop, from this tree in build/bench-floor: one reused libcurl easy handle, the same ten reads, each body parsed as JSON, then a pause of one
cadence), starts the test shelf, a private system bus, the daemon and the plain loop, lets
both log in and run two cycles, then measures both in the same window until each has done
--cycles cycles:

  CPU ms per cycle       time on the CPU of all threads (schedstat), start-up and login left out
  switches per cycle     voluntary and involuntary context switches of all threads
  wake-ups per cycle     voluntary context switches: each is a sleep that ends in a wake-up
  wake-ups per idle s    times a thread was scheduled in, in whole seconds in which the shelf
                         saw no request (the other process held stopped meanwhile), and the
                         CPU time those seconds cost
  peak RSS, private      VmHWM; private clean + dirty pages (the unique set) at cycle 4, 35,
                         100 and the end, and of them the dirty ones (clean ones are file
                         pages no other process maps here, which the kernel can drop); both
                         executables are written out to disk before they start, so that a
                         binary just linked does not count its code as dirty memory until
                         the kernel's writeback, some 30 s later

The idle figure is measured after the window, --idle-seconds split between the two, and names
the threads that woke. This is a benchmark: it fails only when something did not run, never on its figures.
Everything runs on loopback; only the processes started here are signalled.
"""

import argparse
import json
import os
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "scripts"))
from korvanlab.processes import (  # noqa: E402
    ROOT, TRUST_FILE, Bus, Shelf, cache_values, count_path, ensure_build, free_port, log, spawn,
    stop_process,
)
from korvanlab.procfs import (  # noqa: E402
    DIRTY, private_kb, proc_status, thread_delta, thread_samples,
)

BRANCH = "/redfish/v1/PowerEquipment/PowerShelves/1/Branches/1"
MEMORY_MARKS = (4, 35, 100)


def build_floor():
    """The plain loop, built from this tree with the daemon's optimisation level."""
    build_dir = os.path.join(ROOT, "build", "bench-floor")
    if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DKORVAN_BUILD_TESTS=OFF",
                        "-DKORVAN_BUILD_BENCH=ON"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target", "daemon_vs_floor_loop"],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "bench", "daemon_vs_floor", "daemon_vs_floor_loop")


def written_out(exe):
    """The executable, its pages on disk. The linker leaves them dirty in the page cache until
    writeback (vm.dirty_expire_centisecs, 30 s by default), and until then /proc/<pid>/smaps
    counts those the process maps as its Private_Dirty: the daemon's code, several hundred
    kB, in the first half minute after a build, gone at writeback with nothing freed."""
    fd = os.open(exe, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)
    return exe


class FloorLoop:
    """The plain loop as a child; counts the cycles it reports on its standard output."""

    def __init__(self, exe, base_url, user, password, cadence, err):
        self.proc = spawn([exe, base_url, TRUST_FILE, user, password, str(cadence)],
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err)
        self.cycles = 0
        self._reader = threading.Thread(target=self._count, daemon=True)
        self._reader.start()

    def _count(self):
        for line in self.proc.stdout:
            if line.startswith(b"cycle "):
                self.cycles = int(line.split()[1])


class Side:
    """One measured process: its samples at the start of the window and its memory marks."""

    def __init__(self, name, pid):
        self.name, self.pid = name, pid
        self.start_threads = self.start_cycles = None
        self.marks = {}

    def begin(self, cycles):
        self.start_threads, self.start_cycles = thread_samples(self.pid), cycles

    def mark_memory(self, cycles):
        for mark in MEMORY_MARKS:
            if cycles >= mark and mark not in self.marks:
                self.marks[mark] = (private_kb(self.pid), private_kb(self.pid, DIRTY))

    def finish(self, cycles):
        delta = thread_delta(self.start_threads, thread_samples(self.pid))
        n = max(1, cycles - self.start_cycles)
        status = proc_status(self.pid)
        return {
            "cycles": cycles - self.start_cycles,
            "cpu_ms": sum(t["cpu_ns"] for t in delta.values()) / 1e6 / n,
            "switches": sum(t["switches"] for t in delta.values()) / n,
            "wakeups": sum(t["voluntary"] for t in delta.values()) / n,
            "peak_rss_kb": status["VmHWM"],
            "private_kb": dict(self.marks, end=(private_kb(self.pid), private_kb(self.pid, DIRTY))),
            "threads": status["Threads"],
            "by_thread": {"%s/%d" % (t["name"], tid): {"cpu_ms": round(t["cpu_ns"] / 1e6 / n, 3),
                                                      "switches": round(t["switches"] / n, 1)}
                          for tid, t in sorted(delta.items())},
        }


class Bench:
    def __init__(self, args, cadence):
        self.args, self.cadence = args, cadence
        stamp = time.strftime("%Y%m%d-%H%M%S")
        self.run_dir = os.path.join(ROOT, "build", "bench-runs", "%s-%ds" % (stamp, cadence))
        os.makedirs(self.run_dir, exist_ok=True)
        self.shelf = self.bus = self.daemon = self.floor = None

    def start(self):
        source = os.path.realpath(self.args.source)
        suffix = "" if source == os.path.realpath(ROOT) else "-" + os.path.basename(source)
        build_dir = os.path.join(ROOT, "build", "bench-%ds%s" % (self.cadence, suffix))
        exe, port = ensure_build(build_dir, None, False, source=source, poll_period=self.cadence)
        written_out(exe)
        cache = cache_values(build_dir)
        self.shelf = Shelf(self.run_dir, port, free_port(exclude=(port,)))
        self.bus = Bus(self.run_dir)
        self.bus.start()
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.bus.address)
        self.daemon_err = open(os.path.join(self.run_dir, "daemon.log"), "ab")
        self.daemon = spawn([exe], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=self.daemon_err, env=env)
        self.floor_err = open(os.path.join(self.run_dir, "floor.err"), "ab")
        self.floor = FloorLoop(written_out(build_floor()), cache["KORVAN_BASE_URL"],
                               cache["KORVAN_USER_NAME"], cache["KORVAN_PASSWORD"],
                               self.cadence, self.floor_err)

    def counts(self):
        """Cycles of the daemon and of the plain loop: the shelf counts the last read of every
        cycle of both, the loop reports its own."""
        while True:
            before = self.floor.cycles
            stats = self.shelf.stats()
            if self.floor.cycles == before:
                return count_path(stats, BRANCH) - before, before, stats

    def alive(self):
        for name, proc in (("daemon", self.daemon), ("plain loop", self.floor.proc)):
            if proc.poll() is not None:
                raise RuntimeError("%s ended with code %s (see %s)"
                                   % (name, proc.returncode, self.run_dir))

    def wait_cycles(self, daemon_target, floor_target, sides=()):
        deadline = time.monotonic() + (max(daemon_target, floor_target) + 5) * (self.cadence + 5)
        while True:
            self.alive()
            d, f, _ = self.counts()
            for side, n in zip(sides, (d, f)):
                side.mark_memory(n)
            if d >= daemon_target and f >= floor_target:
                return d, f
            if time.monotonic() > deadline:
                raise RuntimeError("cycles stalled at daemon %d, plain loop %d" % (d, f))
            time.sleep(min(1.0, self.cadence / 4))

    def quiet_seconds(self, watched, paused, seconds):
        """Wake-ups per thread of `watched` in whole seconds without any request at the shelf,
        while the other process is held stopped (so that its reads do not hide the quiet)."""
        woke, quiet, cpu_ns = {}, 0, 0
        os.kill(paused.pid, signal.SIGSTOP)
        try:
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                self.alive()
                total0 = sum(self.shelf.stats()["requests"].values())
                t0 = thread_samples(watched.pid)
                time.sleep(1.0)
                t1 = thread_samples(watched.pid)
                if sum(self.shelf.stats()["requests"].values()) != total0:
                    continue
                quiet += 1
                for tid, d in thread_delta(t0, t1).items():
                    key = "%s/%d" % (d["name"], tid)
                    woke[key] = woke.get(key, 0) + d["slices"]
                    cpu_ns += d["cpu_ns"]
        finally:
            os.kill(paused.pid, signal.SIGCONT)
        per_thread = {k: round(v / quiet, 2) for k, v in sorted(woke.items())} if quiet else {}
        return {"quiet_seconds": quiet, "idle_wakeups_per_s": sum(per_thread.values()),
                "idle_wakeups_by_thread": per_thread,
                "idle_cpu_us_per_s": cpu_ns / 1e3 / quiet if quiet else 0.0}

    def measure(self):
        d0, f0 = self.wait_cycles(2, 2)
        daemon, floor = Side("daemon", self.daemon.pid), Side("floor", self.floor.proc.pid)
        daemon.begin(d0)
        floor.begin(f0)
        n = self.args.cycles
        profilers = self.start_profilers() if self.args.perf else []
        d1, f1 = self.wait_cycles(d0 + n, f0 + n, (daemon, floor))
        for proc in profilers:
            stop_process(proc, "perf", signal_number=signal.SIGINT)
        result = {"cadence_s": self.cadence, "daemon": daemon.finish(d1), "floor": floor.finish(f1)}
        half = self.args.idle_seconds / 2
        result["daemon"].update(self.quiet_seconds(self.daemon, self.floor.proc, half))
        result["floor"].update(self.quiet_seconds(self.floor.proc, self.daemon, half))
        return result

    def start_profilers(self):
        """perf record of both processes over the window: perf-daemon.data, perf-floor.data."""
        out = []
        for name, pid in (("daemon", self.daemon.pid), ("floor", self.floor.proc.pid)):
            data = os.path.join(self.run_dir, "perf-%s.data" % name)
            out.append(spawn(["perf", "record", "-q", "--call-graph", "dwarf,16384", "-F", "5000", "-p", str(pid), "-o",
                              data], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL))
        log("perf record into %s (perf report -i <file> --no-children)" % self.run_dir)
        return out

    def stop(self):
        stop_process(self.floor.proc if self.floor else None, "plain loop")
        stop_process(self.daemon, "daemon")
        if self.bus:
            self.bus.stop()
        if self.shelf:
            self.shelf.stop()


def report(result):
    d, f = result["daemon"], result["floor"]

    def ratio(key):
        return "%.2fx" % (d[key] / f[key]) if f[key] else "-"

    print("\ncadence %d s: %d daemon cycles, %d plain-loop cycles in the window"
          % (result["cadence_s"], d["cycles"], f["cycles"]))
    print("  %-26s %10s %10s %8s" % ("", "daemon", "plain loop", "ratio"))
    print("  %-26s %10.3f %10.3f %8s" % ("CPU ms per cycle", d["cpu_ms"], f["cpu_ms"],
                                         ratio("cpu_ms")))
    print("  %-26s %10.1f %10.1f" % ("context switches per cycle", d["switches"], f["switches"]))
    print("  %-26s %10.1f %10.1f" % ("wake-ups per cycle", d["wakeups"], f["wakeups"]))
    print("  %-26s %10.2f %10.2f   (quiet seconds: %d, %d)"
          % ("wake-ups per idle second", d["idle_wakeups_per_s"], f["idle_wakeups_per_s"],
             d["quiet_seconds"], f["quiet_seconds"]))
    print("  %-26s %10.1f %10.1f" % ("CPU us per idle second", d["idle_cpu_us_per_s"],
                                     f["idle_cpu_us_per_s"]))
    print("  %-26s %10d %10d %8s" % ("peak RSS kB", d["peak_rss_kb"], f["peak_rss_kb"],
                                     ratio("peak_rss_kb")))
    for mark in list(MEMORY_MARKS) + ["end"]:
        if mark in d["private_kb"] and mark in f["private_kb"]:
            (dv, dd), (fv, fd) = d["private_kb"][mark], f["private_kb"][mark]
            print("  %-26s %10d %10d %8s" % ("private kB at cycle %s" % mark, dv, fv,
                                             "%.2fx" % (dv / fv)))
            print("  %-26s %10d %10d %8s" % ("  of it dirty", dd, fd, "%.2fx" % (dd / fd)))
    print("  threads: daemon %d, plain loop %d" % (d["threads"], f["threads"]))
    print("  per cycle by thread (daemon): %s" % d["by_thread"])
    print("  idle wake-ups per second by thread (daemon): %s" % d["idle_wakeups_by_thread"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cadence", type=int, nargs="+", default=[2, 10],
                        help="seconds between cycles (one run each)")
    parser.add_argument("--cycles", type=int, default=100, help="cycles in the window")
    parser.add_argument("--idle-seconds", type=float, default=30,
                        help="stretch after the window in which quiet seconds are counted")
    parser.add_argument("--source", default=ROOT, help="source tree of the daemon")
    parser.add_argument("--json", help="also write the results to this file")
    parser.add_argument("--perf", action="store_true",
                        help="also record both processes with perf over the window")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    results = []
    for cadence in args.cadence:
        bench = Bench(args, cadence)
        try:
            bench.start()
            log("cadence %d s: measuring %d cycles (run directory %s)"
                % (cadence, args.cycles, bench.run_dir))
            results.append(bench.measure())
        finally:
            bench.stop()
        report(results[-1])
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
