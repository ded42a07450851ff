#!/usr/bin/env python3
"""Runs every URL case through url-parse and compares the ten getters.

A case whose host needs internationalised-domain processing (non-ASCII in the
host, also once percent-decoded, or an "xn--" label) may be refused instead of
mapped.
"""
import json
import subprocess
import sys
import urllib.parse

GETTERS = ("href", "protocol", "username", "password", "host", "hostname", "port", "pathname", "search", "hash")


def needs_idna(case):
    text = case["input"]
    after = text.split("//", 1)[-1]
    authority = after.split("/", 1)[0].split("?", 1)[0].split("#", 1)[0]
    host = urllib.parse.unquote(authority.rsplit("@", 1)[-1], errors="replace")
    return any(ord(ch) > 0x7F for ch in host) or "xn--" in host.lower()


def main():
    tool, cases_path = sys.argv[1], sys.argv[2]
    with open(cases_path, encoding="utf-8") as f:
        cases = json.load(f)
    lines = "".join(json.dumps(c["input"]) + "\n" for c in cases)
    run = subprocess.run([tool], input=lines.encode(), capture_output=True, timeout=60, check=True)
    results = [json.loads(line) for line in run.stdout.decode().splitlines()]
    if len(results) != len(cases):
        print(f"url-parse answered {len(results)} lines for {len(cases)} cases")
        return 1
    failed = 0
    refused_idna = 0
    for case, got in zip(cases, results):
        if case.get("failure"):
            if got != {"failure": True}:
                failed += 1
                print(f"FAIL {case['input']!r}: expected failure, got {got}")
            continue
        if got == {"failure": True} and needs_idna(case):
            refused_idna += 1
            continue
        expected = {k: case[k] for k in GETTERS}
        if got != expected:
            failed += 1
            diff = {k: (expected[k], got.get(k)) for k in GETTERS if expected[k] != got.get(k)}
            print(f"FAIL {case['input']!r}: {diff if got != {'failure': True} else 'refused'}")
    passed = len(cases) - failed
    print(f"{passed} passed, {failed} failed ({refused_idna} internationalised hosts refused)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
