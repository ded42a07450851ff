#!/usr/bin/env python3
"""Runs every case of the TOML conformance suite through toml-test-decoder.

valid/X.toml must decode to valid/X.json (tagged values compared by value:
floats numerically, date-times by their instant and fraction) and print back
byte for byte with --print; invalid/X.toml must be refused with exit status 1.
"""
import json
import math
import pathlib
import re
import subprocess
import sys

DATETIME = re.compile(r"^(\d{4}-\d{2}-\d{2})?[T ]?(\d{2}:\d{2}:\d{2})?(?:\.(\d+))?(Z|[+-]\d{2}:\d{2})?$")


def leaf(kind, text):
    if kind == "float":
        value = float(text.replace("_", ""))
        return ("nan",) if math.isnan(value) else value
    if kind == "integer":
        return int(text)
    if kind in ("datetime", "datetime-local", "date-local", "time-local"):
        match = DATETIME.match(text.upper())
        if not match:
            return ("bad datetime", text)
        date, time, fraction, offset = match.groups()
        fraction = (fraction or "").rstrip("0")
        if offset in ("+00:00", "-00:00"):
            offset = "Z"
        return (date, time, fraction, offset)
    return text


def normalise(value):
    if isinstance(value, dict):
        if set(value) == {"type", "value"} and all(isinstance(v, str) for v in value.values()):
            return ("leaf", value["type"], leaf(value["type"], value["value"]))
        return {k: normalise(v) for k, v in value.items()}
    if isinstance(value, list):
        return [normalise(v) for v in value]
    return value


def run(decoder, data, *args):
    return subprocess.run([decoder, *args], input=data, capture_output=True, timeout=30)


def main():
    decoder, suite = sys.argv[1], pathlib.Path(sys.argv[2])
    failures, passed = [], 0
    for case in sorted((suite / "valid").rglob("*.toml")):
        name = str(case.relative_to(suite))
        data = case.read_bytes()
        decoded = run(decoder, data)
        if decoded.returncode != 0:
            failures.append(f"{name}: refused: {decoded.stderr.decode(errors='replace').strip()}")
            continue
        expected = json.loads(case.with_suffix(".json").read_text(encoding="utf-8"))
        try:
            actual = json.loads(decoded.stdout)
        except ValueError:
            actual = None
        if actual is None or normalise(actual) != normalise(expected):
            failures.append(f"{name}: decoded {decoded.stdout.decode(errors='replace').strip()}")
            continue
        printed = run(decoder, data, "--print")
        if printed.returncode != 0 or printed.stdout != data:
            failures.append(f"{name}: printed text differs from the input")
            continue
        passed += 1
    for case in sorted((suite / "invalid").rglob("*.toml")):
        name = str(case.relative_to(suite))
        result = run(decoder, case.read_bytes())
        if result.returncode != 1:
            failures.append(f"{name}: not refused (exit status {result.returncode})")
            continue
        passed += 1
    for failure in failures:
        print("FAIL", failure)
    print(f"{passed} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
