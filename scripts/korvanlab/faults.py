"""The faults a soak run injects, as a table (FAULTS): one row per kind. Adding a kind is
one row (and a builder below if none fits). A row says

  on            what the fault switches on: a builder (run, n) -> (switch, what), n the number
                of this fault of its kind (it makes the texts fresh), `what` its name in the log
  hold          (rng) -> the seconds it stays on; None: cleared at once
  clear         the control settings that clear it, sent in the same request that patches the
                manager's FirmwareVersion to a new value (the recovery time runs until the
                record shows that value); None: the patch alone
  keeps_record  the record must stay as it was while the fault is on (bad answers must leave
                the last good data in it)
  hostile       one of the hostile kinds (counted together in the report)
  at            "shelf": the switch is control settings for the test shelf (None: nothing);
                "bus": the switch is the signal that ends the bus daemon, which starts again
                when the fault is cleared
  text          its description, from its kind, its number n, `what` and the hold

The builders take from the run its random generator (`rng`), the shelf's built-in documents
(`documents`) and the firmware value the manager shows now (`firmware`: a builder that patches
the manager keeps it, so that only clearing the fault moves it on). They draw from `rng` in a
fixed order, so that a seed repeats a run.

The hostile builders make documents and texts a shelf should never send: forged line breaks
and terminal escapes, letters by the hundred kilobytes, arrays of small values just under the
body cap, a thousand response headers, unusable session tokens."""

import collections
import json
import signal

from korvanlab.resources import MANAGER, R, RESOURCES, SESSIONS

READ_BOUND_MS = 3000
BODY_CAP = 256 * 1024
VALUE_BOUND = 20000  # the daemon refuses documents with more values, before parsing
FORGED = "\n<0>forged\r\n<1>again\x1b[2J\x1b]0;pwned\x07"
FILLERS = {"objects": "{}", "arrays": "[]", "numbers": "0"}
# Everything a hostile fault may have switched on, back to normal. The manager's patch comes
# back with the next firmware value.
HOSTILE_CLEAR = {
    "body": None, "status": None, "statusBody": None, "extraHeaders": None,
    "token": None, "emptyToken": False,
    "patch": {p: None for p in RESOURCES if p != MANAGER},
}


# ---- hostile documents -------------------------------------------------------------------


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


def status_paths(documents):
    """The resources whose documents have a Status (an enumeration text to forge)."""
    return [p for p in RESOURCES if "Status" in documents.get(p, {})]


# ---- treatments: one path made hostile in one way ----------------------------------------


def forged_error(run, path, n):
    return {"status": {path: run.rng.choice([500, 503])},
            "statusBody": {path: "oops #%d%s" % (n, FORGED)}}


def health_text(text_of):
    """A treatment that puts text_of(n) in Status.Health; the manager keeps the current
    firmware value."""
    def treat(run, path, n):
        patch = {"Status": {"Health": text_of(n)}}
        if path == MANAGER:
            patch["FirmwareVersion"] = run.firmware
        return {"patch": {path: patch}}
    return treat


def letters_doc(run, path, n):  # noqa: ARG001
    return {"body": {path: '{"Name": "%s"}' % letters(300 * 1024, n)}}


def small_values(run, path, n):  # noqa: ARG001
    kind = run.rng.choice(sorted(FILLERS))
    where = run.rng.choice(["Oem", "StatusOem"])
    body, _ = filler_body(run.documents[path], kind, where, BODY_CAP)
    return {"body": {path: body}}


def many_headers(run, path, n):  # noqa: ARG001
    return {"extraHeaders": {path: {"count": 1000, "bytes": 64}}}


# The "-enum" treatments need a path with a Status. A body over the cap (letters-doc) and 1000
# headers end the daemon's cycle at that resource; the READABLE ones the daemon reads and
# refuses, so that the cycle goes on to the next resource.
TREATMENTS = {
    "forged-error": forged_error,
    "forged-enum": health_text(lambda n: FORGED + " #%d" % n),
    "letters-doc": letters_doc,
    "letters-enum": health_text(lambda n: letters(200 * 1024, n)),
    "smallvalues": small_values,
    "headers": many_headers,
}
READABLE = ("forged-error", "forged-enum", "letters-enum", "smallvalues")


def treatment(run, what, path, n):
    """Control settings that make one path hostile in one way; n makes texts fresh."""
    return TREATMENTS[what](run, path, n)


def apply_plan(run, plan, n):
    """(settings, what) of a list of (treatment, path), merged into one control request."""
    settings = {}
    for what, path in plan:
        for key, value in treatment(run, what, path, n).items():
            settings.setdefault(key, {}).update(value)
    return settings, ", ".join("%s on %s" % (w, p[len(R):]) for w, p in plan)


# ---- fault builders: (switch, what) ------------------------------------------------------


def bad_token(run, n=0):  # noqa: ARG001
    token = run.rng.choice([{"token": "abc\rdef"}, {"emptyToken": True}])
    return dict(token, expireTokens=True), "login token %r" % (token,)


def forged(run, n):
    rng = run.rng
    paths = rng.sample(RESOURCES, rng.randint(1, 3))
    plan = [(rng.choice(["forged-error", "forged-enum"])
             if p in status_paths(run.documents) else "forged-error", p) for p in paths]
    return apply_plan(run, plan, n)


def letters_fault(run, n):
    doc_path, enum_path = run.rng.sample(status_paths(run.documents), 2)
    return apply_plan(run, [("letters-doc", doc_path), ("letters-enum", enum_path)], n)


def small_values_fault(run, n):
    rng = run.rng
    return apply_plan(run, [("smallvalues", p)
                            for p in rng.sample(RESOURCES, rng.randint(1, 3))], n)


def headers_fault(run, n):
    rng = run.rng
    if rng.random() < 0.25:
        settings = treatment(run, "headers", SESSIONS, n)
        settings["expireTokens"] = True
        return settings, "1000 headers on the login"
    return apply_plan(run, [("headers", rng.choice(RESOURCES))], n)


def malformed(run, n):  # noqa: ARG001
    paths = run.rng.sample(RESOURCES, run.rng.randint(1, 3))
    return ({"body": {p: "{not json" for p in paths}},
            "malformed body on %s" % ", ".join(p[len(R):] for p in paths))


def delay(run, n):  # noqa: ARG001
    path = run.rng.choice(RESOURCES)
    ms = run.rng.randint(READ_BOUND_MS + 500, 8000)
    return {"pathDelayMs": {path: ms}}, "delay %d ms on %s" % (ms, path[len(R):])


def bus_signal(run, n):  # noqa: ARG001
    """SIGTERM and SIGKILL in turn: the bus daemon ends cleanly or is killed."""
    sig = signal.SIGKILL if n % 2 == 0 else signal.SIGTERM
    return sig, "bus daemon %s" % signal.Signals(sig).name


def switch(settings, what):
    """A builder of fixed settings."""
    return lambda run, n: (settings, what)


def between(low, high):
    return lambda rng: rng.uniform(low, high)


# ---- the table ---------------------------------------------------------------------------

Fault = collections.namedtuple("Fault", "name on hold clear keeps_record hostile at text",
                               defaults=(False, False, "shelf", "{what} for {hold:.1f} s"))


def hostile_kind(name, on):
    """A row of a hostile kind: bad answers for 3 to 20 s that must leave the last good data
    in the record, all cleared together."""
    return Fault(name, on, between(3, 20), HOSTILE_CLEAR, keeps_record=True, hostile=True,
                 text="{kind} #{n}: {what} for {hold:.1f} s")


FAULTS = {f.name: f for f in (
    Fault("refuse", switch({"refuse": True}, "refuse"), between(2, 30), {"refuse": False}),
    Fault("hang", switch({"hang": True}, "hang"),
          lambda rng: rng.choice([rng.uniform(1, 10), rng.uniform(10, 45)]), {"hang": False}),
    # Switched on by clearing: the shelf forgets the tokens and the next read meets a 401.
    Fault("expire401", switch(None, "expireTokens (reads answer 401)"), None,
          {"expireTokens": True}, text="{what}"),
    Fault("malformed", malformed, between(2, 15), {"body": None}, keeps_record=True),
    Fault("delay", delay, between(4, 20), {"pathDelayMs": None}),
    # Down between the signal and the restart. The record of a fresh adaptor starts empty;
    # the firmware patch after the restart proves a new cycle ran.
    Fault("busrestart", bus_signal, between(0, 6), None, at="bus",
          text="{what}, down {hold:.1f} s"),
    hostile_kind("forged", forged),
    hostile_kind("letters", letters_fault),
    hostile_kind("smallvalues", small_values_fault),
    hostile_kind("headers", headers_fault),
    hostile_kind("badtoken", bad_token),
)}

FAULT_KINDS = tuple(FAULTS)
HOSTILE_KINDS = tuple(k for k, f in FAULTS.items() if f.hostile)
