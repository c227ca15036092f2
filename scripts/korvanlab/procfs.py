"""What /proc says about a process: memory, CPU time, open files, and per thread."""

import os

def proc_status(pid):
    sample = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM", "VmSize", "Threads"):
                sample[key] = int(value.split()[0])
    return sample


def reset_peak(pid):
    """Starts the process's VmHWM again from its current RSS."""
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")


def proc_sample(pid):
    sample = proc_status(pid)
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


def tcp_connections(pid, port):
    """TCP connections the process holds to a local port, by state name (ESTABLISHED,
    CLOSE_WAIT, ...): its socket descriptors matched against the kernel's table."""
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    states = {"01": "ESTABLISHED", "02": "SYN_SENT", "04": "FIN_WAIT1", "05": "FIN_WAIT2",
              "06": "TIME_WAIT", "07": "CLOSE", "08": "CLOSE_WAIT", "09": "LAST_ACK"}
    counts = {}
    with open("/proc/%d/net/tcp" % pid) as f:
        next(f)
        for line in f:
            fields = line.split()
            remote_port = int(fields[2].split(":")[1], 16)
            if remote_port == port and fields[9] in inodes:
                state = states.get(fields[3], fields[3])
                counts[state] = counts.get(state, 0) + 1
    return counts


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # After the command name: state is field 3; utime and stime are fields 14 and 15.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def private_kb(pid, kinds=("Private_Clean:", "Private_Dirty:", "Private_Hugetlb:")):
    """Memory only this process maps (private clean + dirty pages: its unique set), in kB.
    Clean pages are file pages no other process maps here, which the kernel can drop; pass
    kinds=DIRTY for the pages that cost memory for sure."""
    total = 0
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith(kinds):
                total += int(line.split()[1])
    return total


DIRTY = ("Private_Dirty:", "Private_Hugetlb:")


def thread_samples(pid):
    """Per live thread, by thread id: its name, CPU time on the CPU (ns, from schedstat), how
    often it was scheduled in, its context switches, and of those the voluntary ones."""
    threads = {}
    base = "/proc/%d/task" % pid
    for tid in os.listdir(base):
        try:
            with open("%s/%s/schedstat" % (base, tid)) as f:
                run_ns, _, slices = (int(x) for x in f.read().split())
            with open("%s/%s/comm" % (base, tid)) as f:
                name = f.read().strip()
            switches = voluntary = 0
            with open("%s/%s/status" % (base, tid)) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
                    if line.startswith("voluntary_ctxt_switches"):
                        voluntary = int(line.split()[1])
        except (OSError, ValueError):
            continue  # the thread ended while being read
        threads[int(tid)] = {"name": name, "cpu_ns": run_ns, "slices": slices,
                             "switches": switches, "voluntary": voluntary}
    return threads


def thread_delta(before, after):
    """What each thread still alive spent between two thread_samples; a thread started in
    between counts from zero."""
    out = {}
    for tid, now in after.items():
        then = before.get(tid, {})
        out[tid] = {"name": now["name"],
                    **{k: now[k] - then.get(k, 0)
                       for k in ("cpu_ns", "slices", "switches", "voluntary")}}
    return out
