#!/usr/bin/env python3
"""Control client of the Redfish test shelf (for demo and soak scripts).

  shelfctl.py --control-port N set '{"refuse": true}'   merge settings, print them
  shelfctl.py --control-port N stats                   print the counters
  shelfctl.py --control-port N reset                   all faults off, counters cleared
  shelfctl.py --control-port N settings                print the settings in force

Exit code 0 on success, 1 when the shelf rejects the request, 2 when it cannot be reached.
"""

import argparse
import http.client
import json
import sys


def request(port, method, path, body=None, timeout=30.0):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        data = None if body is None else body.encode("utf-8")
        headers = {"Content-Type": "application/json"} if data is not None else {}
        conn.request(method, path, body=data, headers=headers)
        reply = conn.getresponse()
        return reply.status, reply.read().decode("utf-8", "replace")
    finally:
        conn.close()


def main():
    parser = argparse.ArgumentParser(description="Redfish test shelf control")
    parser.add_argument("--control-port", type=int, required=True)
    sub = parser.add_subparsers(dest="command", required=True)
    setter = sub.add_parser("set", help="merge a JSON object of settings")
    setter.add_argument("settings", help='e.g. \'{"hang": true}\'')
    sub.add_parser("stats", help="print counters")
    sub.add_parser("reset", help="clear faults and counters")
    sub.add_parser("settings", help="print the settings in force")
    args = parser.parse_args()

    try:
        if args.command == "set":
            json.loads(args.settings)  # fail early on a typo
            status, text = request(args.control_port, "POST", "/control", args.settings)
        elif args.command == "reset":
            status, text = request(args.control_port, "POST", "/reset", "{}")
        elif args.command == "stats":
            status, text = request(args.control_port, "GET", "/stats")
        else:
            status, text = request(args.control_port, "GET", "/settings")
    except ValueError as exc:
        print("shelfctl: settings are not JSON: %s" % exc, file=sys.stderr)
        return 1
    except OSError as exc:
        print("shelfctl: cannot reach the shelf: %s" % exc, file=sys.stderr)
        return 2
    try:
        text = json.dumps(json.loads(text), indent=2, sort_keys=True)
    except ValueError:
        pass
    try:
        print(text)
        sys.stdout.flush()
    except BrokenPipeError:
        pass
    return 0 if status == 200 else 1


if __name__ == "__main__":
    sys.exit(main())
