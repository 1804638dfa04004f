#!/usr/bin/env python3
"""Runs one test file built twice, with GoogleTest and with the runner's
GoogleTest header, and compares every case's verdict from the two JUnit
documents (each written through --gtest_output=xml:PATH). The runner's build
is run once in parallel and once on one worker. Exits 1 on any difference.

usage: compare_verdicts.py GOOGLE_BINARY RUNNER_BINARY WORK_FOLDER
           [--expect-output GTEST_FILTER TEXT]..."""
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET


def verdicts(path):
    cases = {}
    for case in ET.parse(path).getroot().iter("testcase"):
        key = case.get("classname") + "." + case.get("name")
        if case.find("failure") is not None or case.find("error") is not None:
            verdict = "failed"
        elif (case.find("skipped") is not None or case.get("status") == "notrun"
              or case.get("result") in ("skipped", "suppressed")):
            verdict = "skipped"
        else:
            verdict = "passed"
        if key in cases:
            sys.exit(f"{path}: {key} is reported twice")
        cases[key] = verdict
    return cases


def run(command, env=None):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120, env=env)


def main():
    google, runner, work = sys.argv[1:4]
    expectations = sys.argv[4:]
    os.makedirs(work, exist_ok=True)
    folder = tempfile.mkdtemp(dir=work)
    try:
        env = dict(os.environ)
        env.pop("XML_OUTPUT_FILE", None)
        google_xml = os.path.join(folder, "google.xml")
        run([google, f"--gtest_output=xml:{google_xml}"], env)
        expected = verdicts(google_xml)
        if not expected:
            sys.exit("GoogleTest's run reported no cases")
        problems = []
        for label, extra in (("parallel", []), ("one worker", ["--test-threads", "1"])):
            runner_xml = os.path.join(folder, "runner.xml")
            result = run([runner, f"--gtest_output=xml:{runner_xml}"] + extra, env)
            if not os.path.exists(runner_xml):
                sys.exit(f"the runner wrote no JUnit document ({label}):\n" + result.stdout.decode(errors="replace"))
            got = verdicts(runner_xml)
            for key in sorted(set(expected) | set(got)):
                # The runner's JUnit document leaves ignored scenarios out.
                if expected.get(key) == "skipped" and key not in got:
                    continue
                if expected.get(key) != got.get(key):
                    problems.append(f"{label}: {key}: GoogleTest {expected.get(key, 'absent')}, "
                                    f"runner {got.get(key, 'absent')}")
            os.remove(runner_xml)
        for i in range(0, len(expectations), 3):
            _, gtest_filter, text = expectations[i:i + 3]
            result = run([runner, f"--gtest_filter={gtest_filter}"], env)
            if text.encode() not in result.stdout:
                problems.append(f"{gtest_filter}: the output does not hold {text!r}:\n" +
                                result.stdout.decode(errors="replace"))
        for line in problems:
            print(line)
        if problems:
            sys.exit(1)
        counts = {v: list(expected.values()).count(v) for v in ("passed", "failed", "skipped")}
        print(f"{len(expected)} cases, every verdict the same ({counts})")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


main()
