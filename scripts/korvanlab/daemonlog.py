"""The daemon's log as a run sees it: a follower that keeps every new line with the run's
clock, an audit of each line as journald would read it, and the sorting of the warning and
error lines into those the injected faults explain and the rest."""

import re
import time

GRACEFUL_LINE = "SIGINT/SIGTERM received, Korvan-Client exiting gracefully."
# A message is cut at 2048 bytes; the priority, level and context come on top.
MAX_LINE_BYTES = 2048 + 80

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

    def graceful(self, since=0):
        """Whether the daemon wrote its graceful-exit line (from line `since` on)."""
        return any(GRACEFUL_LINE in line for line in self.lines[since:])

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


def tally(lines):
    """({key: count} of the warning and error lines, {key: count} of the lines no injected
    fault explains); a key is the level and the message with its numbers blanked, so that
    lines of one kind count together."""
    counts = {}
    unexpected = {}
    for text in lines:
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
    return counts, unexpected
