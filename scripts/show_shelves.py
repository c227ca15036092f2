#!/usr/bin/env python3
"""Prints the shelves record as GetShelvesInfo returns it, read with busctl's JSON output."""
import json
import subprocess
import sys
import time

SERVICE = "com.tarvos.KyOS.powerequipment"
OBJECT = "/com/tarvos/KyOS/powerequipment/powerequipmentmanager"
INTERFACE = "com.tarvos.KyOS.powerequipment.powerequipmentmanager"
FRESHNESS = "com.tarvos.KyOS.powerequipment.Freshness"


def fetch(address):
    out = subprocess.run(
        ["busctl", f"--address={address}", "--json=short", "call", SERVICE, OBJECT, INTERFACE,
         "GetShelvesInfo"],
        check=True, capture_output=True, text=True, timeout=10).stdout
    return json.loads(out)["data"][0]


def fetch_freshness(address):
    out = subprocess.run(
        ["busctl", f"--address={address}", "--json=short", "call", SERVICE, OBJECT,
         "org.freedesktop.DBus.Properties", "GetAll", "s", FRESHNESS],
        check=True, capture_output=True, text=True, timeout=10).stdout
    return {name: value["data"] for name, value in json.loads(out)["data"][0].items()}


def clock(microseconds):
    if not microseconds:
        return "never"
    return time.strftime("%H:%M:%S", time.localtime(microseconds / 1e6))


def show_freshness(fresh):
    line = f"Record: {fresh['State']}, last complete update {clock(fresh['LastUpdate'])}"
    if fresh["ConsecutiveFailures"]:
        line += f", {fresh['ConsecutiveFailures']} failed passes since"
    print(line)
    if fresh["LastError"]:
        print(f"  last error: {fresh['LastError']}")
    old = [f"{name} {clock(at)}" for name, at in sorted(fresh["SectionUpdates"].items())
           if at != fresh["LastUpdate"]]
    if old and fresh["State"] != "Live":
        print("  sections: " + ", ".join(old))


def phases(label, reading, unit):
    name, l1, l2, l3, status = reading
    return f"  {name:<15} {l1:9.2f} {l2:9.2f} {l3:9.2f} {unit:<2} [{status}]"


def show(shelf):
    number, device, current, voltage, power, output, thermal, supplies = shelf
    presence, model, serial, uuid, power_state, state, ident, firmware = device
    print(f"Shelf {number}: manager {ident} {model} s/n {serial} fw {firmware} "
          f"({presence}, {state}, power {power_state})")
    print(phases("Input Current", current, "A"))
    print(phases("Input Voltage", voltage, "V"))
    print(phases("Input Power", power, "W"))
    label, amps, volts, watts, capacity, load, status = output
    print(f"  {label:<15} {volts:.2f} V  {amps:.2f} A  {watts:.1f} W  of {capacity:.0f} W "
          f"= {load:.0f}% [{status}]")
    print(f"  {thermal[0]:<15} {thermal[1]}")
    for slot, (name, produced, status, s1, s2, s3) in enumerate(supplies, start=1):
        print(f"  slot {slot}: {name:<6} {status:<8} {s1:5.1f} {s2:5.1f} {s3:5.1f} °C  "
              f"made {produced}")


def main():
    address = sys.argv[1]
    try:
        shelves = fetch(address)
    except (subprocess.SubprocessError, OSError, ValueError) as error:
        print(f"GetShelvesInfo failed: {error}")
        return 1
    try:
        show_freshness(fetch_freshness(address))
    except (subprocess.SubprocessError, OSError, ValueError, KeyError) as error:
        print(f"Freshness not available: {error}")
    for shelf in shelves:
        show(shelf)
    return 0


if __name__ == "__main__":
    sys.exit(main())
