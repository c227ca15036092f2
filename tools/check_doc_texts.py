#!/usr/bin/env python3
"""Checks that the log texts an operator guide quotes are texts the daemon really writes.

  check_doc_texts.py <guide.md> <source dir>... [--caused-in <test file or dir>...]

Quoted texts are the backtick spans of the "log line" column of the guide's tables and of
the journal section. `<...>` in a quote stands for a run-time value. The rest of a quote, cut
at ": " (the way the daemon joins a failure to its context) and at runs of digits (run-time
numbers), must consist of parts each found whole in one string literal of the sources
(adjacent literals joined, "{}" placeholders splitting them).
Texts of the libraries (libcurl, the bus) count when a test of the project quotes them, which
proves that they are what the library says. A quote followed by "(from systemd)" is skipped.

With --caused-in, every log line quoted by a row of the troubleshooting table must also be
named by a test there that causes the row's fault: as a literal after a name ending in "row"
or "Row" (C++ `const std::string shelfDownRow = "..."`, shell `fill_row "..."`), quoted
exactly as the guide does, placeholders included; the test fills them in and checks the line
the daemon wrote. A row literal that the table no longer quotes is reported as well.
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


# A literal after a name ending in "row" (fill_row, row) or "Row" (shelfDownRow).
ROW_LITERAL = re.compile(
    r'(?:(?:_|\b)row|[a-z]Row)\b\s*=?\s*"((?:[^"\\\n]|\\.)*)"'
)


def troubleshooting_quotes(guide):
    """(quote, symptom) for the backtick spans of the log line column of the troubleshooting
    table, those from systemd included."""
    found = []
    section = ""
    for line in Path(guide).read_text(encoding="utf-8").splitlines():
        if line.startswith("## "):
            section = line
        if "troubleshooting" not in section.lower() or not line.startswith("|"):
            continue
        cells = [c.strip() for c in line.strip("|").split(" | ")]
        if len(cells) < 2 or cells[0] == "symptom" or set(cells[0]) <= set("-"):
            continue
        found += [(q, cells[0]) for q in re.findall(r"`([^`]+)`", cells[1])]
    return found


def row_literals(paths):
    """{text: [file...]} of the literals that tests name as a row's line."""
    named = {}
    for root in paths:
        root = Path(root)
        files = [root] if root.is_file() else sorted(root.rglob("*"))
        for path in files:
            if path.suffix not in (".cpp", ".hpp", ".sh") or not path.is_file():
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            if path.suffix != ".sh":
                text = re.sub(r'"\s*\n\s*"', "", text)
            for match in ROW_LITERAL.finditer(text):
                literal = match.group(1).replace('\\"', '"')
                named.setdefault(literal, []).append(str(path))
    return named


def check_caused(guide, paths):
    rows = troubleshooting_quotes(guide)
    named = row_literals(paths)
    quoted = {q for q, _ in rows}
    failures = 0
    for quote, symptom in rows:
        if quote not in named:
            print("no test causes the row %r: its line %r is named by none" % (symptom, quote))
            failures += 1
    for literal, files in sorted(named.items()):
        if literal not in quoted:
            where = ", ".join(files)
            print("a row line the guide does not quote, named in %s: %r" % (where, literal))
            failures += 1
    print("%d troubleshooting lines, %d without a test that causes them" % (len(rows), failures))
    return failures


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
    args = sys.argv[1:]
    caused_in = []
    if "--caused-in" in args:
        at = args.index("--caused-in")
        args, caused_in = args[:at], args[at + 1 :]
    guide, roots = args[0], args[1:]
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
    if caused_in:
        failures += check_caused(guide, caused_in)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
