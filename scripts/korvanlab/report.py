"""The report at the end of a soak.py run: faults and recovery times, the daemon's output per
fault kind (as measured, and scaled to the production poll period), memory, the audit of
every output line and the daemon's exit. Each part that finds a problem returns it, so that
the run's exit code says whether anything went wrong."""

import json
import os
import statistics
import time

from korvanlab.daemonlog import MAX_LINE_BYTES, tally
from korvanlab.faults import FAULT_KINDS, HOSTILE_KINDS

PRODUCTION_POLL_S = 10


def report(run, problems):
    """Prints the report of a finished run, writes faults.json to its directory and returns
    the exit code: 1 if there were problems."""
    args = run.args
    print()
    print("=" * 78)
    elapsed = time.monotonic() - run.t0
    cycles = run.last_cycles - run.base_cycles
    print("run directory: %s" % run.run_dir)
    print("duration: %.0f s (%.1f min); cycles completed (branch reads after the first "
          "live record): %d" % (elapsed, elapsed / 60, cycles))
    if args.steady and hasattr(run, "steady_result"):
        n, cpu, wall = run.steady_result
        print("steady: %d cycles in %.1f s (%.1f ms wall per cycle); daemon CPU %.3f s "
              "= %.3f ms per cycle" % (n, wall, 1000 * wall / max(n, 1), cpu,
                                       1000 * cpu / max(n, 1)))
    if getattr(args, "hang", 0) and hasattr(run, "hang_result"):
        (threads, connections), (most_threads, most_connections), back = run.hang_result
        print("hang of %g s: steady %d threads, %d connections; during the hang at most %d "
              "threads, %d connections; steady again after %s"
              % (args.hang, threads, connections, most_threads, most_connections,
                 "%.0f s" % back if back is not None else "more than 120 s"))
        if back is None:
            problems.append("threads and connections not back to steady state within 120 s")
    soak_mode = not (args.steady or args.hostile or args.memory or getattr(args, "hang", 0))
    if soak_mode or args.hostile:
        problems += report_recoveries(run, soak_mode)
    if soak_mode:
        report_output(run.output, "fault kind", args.poll_period)
    if args.hostile and hasattr(run, "hostile_total"):
        report_output({"hostile": run.hostile_total}, "permanently hostile "
                      "(windows = phases)", args.poll_period)
    if args.memory:
        report_memory(run.memory_rows, run.exe, args)
    report_samples(run.samples)
    if not args.memory:
        problems += report_rss(run.rss, run.hwm, args.rss_growth_kb)
    problems += report_lines(run.dlog)
    report_texts(run.dlog.lines)
    problems += run.restart_problems
    print("daemon exit code: %s; graceful-exit line: %s; stop took %s" % (
        run.daemon_exit, "yes" if run.dlog.graceful() else "NO",
        "%.2f s" % run.stop_took if hasattr(run, "stop_took") else "n/a"))
    for p in problems:
        print("PROBLEM: " + p)
    with open(os.path.join(run.run_dir, "faults.json"), "w") as f:
        json.dump({"details": run.details, "samples": run.samples,
                   "output": run.output, "rss": run.rss,
                   "memory": getattr(run, "memory_rows", None)}, f, indent=1)
    return 1 if problems else 0


def report_recoveries(run, soak_mode):
    """The faults injected (or hostile phases), the record's comparisons and the recovery
    times; a record that changed during a fault is a problem."""
    args = run.args
    if soak_mode:
        print("faults injected: " + ", ".join("%s %d" % (k, v) for k, v in
                                              run.faults.items() if k in run.kinds))
    else:
        pc = getattr(run, "phase_cycles", []) or [0]
        print("hostile phases: %s; --phase-cycles %d, --token-seconds %g; cycles per "
              "phase of hostile documents: min %d, median %g, mean %.1f, max %d"
              % (", ".join("%s %d" % kv for kv in getattr(run, "hostile_phases",
                                                          {}).items()),
                 args.phase_cycles, args.token_seconds, min(pc),
                 statistics.median(pc), statistics.mean(pc), max(pc)))
    print("record compared before and during bad documents and hostile faults: "
          "%d times, changed %d" % (run.record_checks, len(run.record_changed)))
    for desc, changed in run.record_changed[:5]:
        print("  %s: %s" % (desc[:120], "; ".join(changed)))
    problems = []
    if run.record_changed:
        problems.append("the record changed during %d faults" % len(run.record_changed))
    print("recovery times after the fault was cleared (s):")
    for k in (run.kinds if soak_mode else ("hostile",)):
        r = run.recoveries[k]
        if r:
            print("  %-10s n=%-3d min %6.2f  median %6.2f  max %6.2f  misses %d"
                  % (k, len(r), min(r), statistics.median(r), max(r), run.misses[k]))
        else:
            print("  %-10s n=0   misses %d" % (k, run.misses[k]))
    return problems


def report_output(output, title, poll_period):
    """Daemon output while faults were on, per hour, as measured and scaled to the
    production poll period."""
    extra = PRODUCTION_POLL_S - poll_period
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


def report_samples(samples):
    print("daemon samples (cycles, seconds, VmRSS kB, VmHWM kB, threads, fds, CPU s):")
    for label, c, t, s in samples:
        print("  %-6s %6d %7.0f %8d %8d %4d %4d %8.2f" % (label, c, t, s["VmRSS"],
                                                        s["VmHWM"], s["Threads"],
                                                        s["fds"], s["cpu_s"]))


def report_rss(rss, hwm, growth_kb):
    """RSS over the run; growth from the second to the last quarter above growth_kb is a
    problem (the first quarter still fills the daemon's caches)."""
    samples = [r for _, r in rss]
    if len(samples) < 4:
        return []
    q = len(samples) // 4
    second, last = statistics.median(samples[q:2 * q]), statistics.median(samples[3 * q:])
    print("daemon RSS, %d samples about 1 s apart: first %d kB, last %d kB, max %d kB, "
          "min %d kB; median of the second quarter %d kB, of the last quarter %d kB; "
          "VmHWM %d kB" % (len(samples), samples[0], samples[-1], max(samples),
                           min(samples), second, last, hwm))
    if last - second > growth_kb:
        return ["RSS grew by %d kB from the second to the last quarter of the run"
                % (last - second)]
    return []


def report_lines(d):
    """The audit of every output line; each kind of bad line is a problem."""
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


def report_texts(lines):
    """The warning and error lines by text, and those no injected fault explains."""
    counts, unexpected = tally(lines)
    print("daemon log: %d lines; warning/error lines by text prefix:" % len(lines))
    for key, n in sorted(counts.items(), key=lambda kv: -kv[1]):
        print("  %6d  %s" % (n, key))
    print("lines not explained by an injected fault: %d" % sum(unexpected.values()))
    for key, n in sorted(unexpected.items(), key=lambda kv: -kv[1]):
        print("  %6d  %s" % (n, key))


def report_memory(rows, exe, args):
    print("memory per document kind (%s; fresh daemon per kind; %g s per stretch; "
          "hostile document on %d resources; kB):"
          % (exe, args.memory, args.memory_paths))
    print("  %-22s %7s %6s %6s | %9s %9s | %9s %9s %9s | %9s %9s | %8s %8s" % (
        "document", "bytes", "filler", "measure", "norm peak", "norm RSS", "host peak",
        "host RSS", "host max", "after pk", "after RSS", "cycles", "errors"))
    for row in rows:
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


def memory_line(row):
    """One memory row as a log line, written as soon as its daemon is done."""
    parts = []
    for stretch in ("normal", "hostile", "after"):
        if stretch in row:
            r = row[stretch]
            parts.append("%s: peak %d kB steady %d kB (%d cycles, %d error lines)"
                         % (stretch, r["hwm"], r["steady"], r["cycles"], r["errors"]))
    if "gone" in row:
        parts.append("GONE: %s (highest RSS seen %d kB)" % (row["gone"], row["peak_seen"]))
    return "; ".join(parts)
