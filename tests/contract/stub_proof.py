#!/usr/bin/env python3
"""The conformance suite has teeth: linked with the stub backend (every
primitive succeeds and does nothing), every row must fail, unless it skips
because the backend declares it lacks what the row needs (a skip message
that begins "capability:"). The stub runs twice, once claiming no
capability and once claiming all (QUILLOB_STUB_CAPABILITIES=all), and each
row must fail in at least one of the two: a row that needs a capability
fails where the stub claims it. What the core cannot do without (a
settings folder, a lower case) is no capability: a row that skips for it
fails the proof.

Each row runs in a process of its own, so a row that crashes on the stub
counts as failed and the others still run.

Usage: stub_proof.py CONTRACT_TESTS_STUB
"""
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

CAPABILITY = "capability:"
# Skips for these are never declared away: the core needs them.
REQUIRED = ("settings folder", "lower case")


def rows(program):
    out = subprocess.run([program, "--gtest_list_tests"], capture_output=True, text=True,
                         check=True).stdout
    suite, names = "", []
    for line in out.splitlines():
        if not line.strip() or line.startswith(" " * 4):
            continue
        if not line.startswith(" "):
            suite = line.split()[0]
        else:
            names.append(suite + line.split()[0])
    return names


def outcome(program, row, mode, scratch):
    """('failed' | 'passed' | 'skipped', message) of one row in one mode."""
    report = os.path.join(scratch, "report.xml")
    if os.path.exists(report):
        os.remove(report)
    env = dict(os.environ, QUILLOB_STUB_CAPABILITIES=mode)
    try:
        run = subprocess.run([program, "--gtest_filter=" + row, "--gtest_output=xml:" + report],
                             capture_output=True, text=True, env=env, timeout=120)
    except subprocess.TimeoutExpired:
        return "failed", "hung"
    if not os.path.exists(report):
        return "failed", "ended with %d before its report" % run.returncode
    case = ET.parse(report).find(".//testcase")
    if case is None:
        return "failed", "no such row"
    if case.find("failure") is not None:
        return "failed", ""
    skipped = case.find("skipped")
    if skipped is not None or case.get("result") == "skipped":
        # gtest puts the row's file and line on a line of their own first.
        message = skipped.get("message", "") if skipped is not None else ""
        return "skipped", message.strip().splitlines()[-1] if message.strip() else ""
    return "passed", ""


def main():
    program = sys.argv[1]
    names = rows(program)
    wrong, never, counts = [], [], {"failed": 0, "capability": 0}
    with tempfile.TemporaryDirectory(prefix="quillob-stub-proof.") as scratch:
        for name in names:
            results = {mode: outcome(program, name, mode, scratch) for mode in ("none", "all")}
            failed_once = False
            for mode, (result, message) in results.items():
                if result == "failed":
                    failed_once = True
                    counts["failed"] += 1
                elif (result == "skipped" and message.startswith(CAPABILITY)
                      and not any(r in message for r in REQUIRED)):
                    counts["capability"] += 1
                else:
                    wrong.append("%s (%s capabilities): %s %s" % (name, mode, result, message))
            if not failed_once and not any(name in w for w in wrong):
                # Skipped for a capability the stub never claims.
                never.append(name)
    runs = 2 * len(names)
    print("%d rows, each run with no capability and with all: %d of %d runs failed, %d skipped "
          "for a capability the stub declares it lacks, %d otherwise"
          % (len(names), counts["failed"], runs, counts["capability"],
             runs - counts["failed"] - counts["capability"]))
    for n in never:
        print("  skipped in both runs, for a capability the stub never claims: " + n)
    for w in wrong:
        print("  a do-nothing backend gets past: " + w)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
