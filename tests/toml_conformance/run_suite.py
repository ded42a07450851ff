#!/usr/bin/env python3
"""Runs every case of the TOML conformance suite through toml-test-decoder.

valid/X.toml must decode to valid/X.json (tagged values compared by value:
floats numerically, date-times by their instant and fraction) and print back
byte for byte with --print; invalid/X.toml must be refused with exit status 1.
"""
import concurrent.futures
import json
import math
import os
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


def check_valid(decoder, suite, case):
    """The failure text of one valid case, or None."""
    name = str(case.relative_to(suite))
    data = case.read_bytes()
    decoded = run(decoder, data)
    if decoded.returncode != 0:
        return f"{name}: refused: {decoded.stderr.decode(errors='replace').strip()}"
    expected = json.loads(case.with_suffix(".json").read_text(encoding="utf-8"))
    try:
        actual = json.loads(decoded.stdout)
    except ValueError:
        actual = None
    if actual is None or normalise(actual) != normalise(expected):
        return f"{name}: decoded {decoded.stdout.decode(errors='replace').strip()}"
    printed = run(decoder, data, "--print")
    if printed.returncode != 0 or printed.stdout != data:
        return f"{name}: printed text differs from the input"
    return None


def check_invalid(decoder, suite, case):
    result = run(decoder, case.read_bytes())
    if result.returncode != 1:
        return f"{case.relative_to(suite)}: not refused (exit status {result.returncode})"
    return None


def main():
    decoder, suite = sys.argv[1], pathlib.Path(sys.argv[2])
    jobs = [(check_valid, case) for case in sorted((suite / "valid").rglob("*.toml"))]
    jobs += [(check_invalid, case) for case in sorted((suite / "invalid").rglob("*.toml"))]
    if not jobs:
        print(f"no cases under {suite}")
        return 1
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 2)) as pool:
        results = list(pool.map(lambda job: job[0](decoder, suite, job[1]), jobs))
    failures = [r for r in results if r is not None]
    for failure in failures:
        print("FAIL", failure)
    print(f"{len(jobs) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
