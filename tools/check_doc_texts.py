#!/usr/bin/env python3
"""Checks that the log texts an operator guide quotes are texts the daemon really writes.

  check_doc_texts.py <guide.md> <source dir>...

Quoted texts are the backtick spans of the "log line" column of the guide's tables and of
the journal section. `<...>` in a quote stands for a run-time value. The rest of a quote, cut
at ": " (the way the daemon joins a failure to its context) and at runs of digits (run-time
numbers), must consist of parts each found whole in one string literal of the sources
(adjacent literals joined, "{}" placeholders splitting them).
Texts of the libraries (libcurl, the bus) count when a test of the project quotes them, which
proves that they are what the library says. A quote followed by "(from systemd)" is skipped.
"""
import re
import sys
from pathlib import Path

LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
PLACEHOLDER = re.compile(r"<[^<>]*>")


def source_pieces(roots):
    pieces = set()
    for root in roots:
        for path in Path(root).rglob("*"):
            if path.suffix not in (".cpp", ".hpp", ".h") or not path.is_file():
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            # Adjacent literals ("a" "b", across lines) form one string.
            joined = re.sub(r'"\s*\n\s*"', "", text)
            for literal in LITERAL.findall(joined):
                literal = literal.replace('\\"', '"').replace("\\n", "\n").replace("\\\\", "\\")
                for piece in re.split(r"\{[^{}]*\}", literal):
                    if piece:
                        pieces.add(piece)
    return pieces


def quotes(guide):
    found = []
    section = ""
    in_table = False
    for line in Path(guide).read_text(encoding="utf-8").splitlines():
        if line.startswith("## "):
            section = line
        if line.startswith("| symptom |"):
            in_table = True
            continue
        if in_table and line.startswith("|"):
            cells = [c.strip() for c in line.strip("|").split(" | ")]
            if len(cells) >= 2:
                spans = re.findall(r"`([^`]+)`(?! \(from systemd\))", cells[1])
                found += [(q, line) for q in spans]
            continue
        in_table = False
        # The journal section quotes log lines on lines of their own.
        if "journal" in section.lower() and line.startswith("`"):
            found += [(q, line) for q in re.findall(r"`([^`]+)`", line)]
    return found


def covered_part(part, pieces):
    """Longest matches from the left; each match at least 10 characters unless it ends the
    part, so that no text can be pieced together from scraps."""
    i = 0
    while i < len(part):
        best = 0
        for j in range(len(part), i, -1):
            if any(part[i:j] in piece for piece in pieces):
                best = j
                break
        if best == 0 or (best - i < 10 and best != len(part)):
            return False
        i = best
    return True


def covered(fragment, pieces):
    """Whether the fragment, cut at ": " (the way a failure is joined to its context) and at
    run-time values (digits, true/false), consists of texts of the pieces."""
    for part in fragment.split(": "):
        for segment in re.split(r"\d+|\btrue\b|\bfalse\b", part):
            if segment.strip() and not covered_part(segment, pieces):
                return False, segment
    return True, ""


def main():
    guide, roots = sys.argv[1], sys.argv[2:]
    pieces = source_pieces(roots)
    texts = quotes(guide)
    if not texts:
        print("no quoted log texts found in %s" % guide)
        return 1
    failures = 0
    for text, line in texts:
        for fragment in PLACEHOLDER.split(text):
            ok, rest = covered(fragment, pieces)
            if not ok:
                print("not in the sources: %r (from %r)" % (rest, text))
                failures += 1
    print("%d quoted texts checked, %d not found" % (len(texts), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
