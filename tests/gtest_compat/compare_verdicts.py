#!/usr/bin/env python3
"""Runs one test file built twice, with GoogleTest and with the runner's
GoogleTest header, and compares every case's verdict from the two JUnit
documents (each written through --gtest_output=xml:PATH). The runner's build
is run once in parallel and once on one worker. Exits 1 on any difference.

usage: compare_verdicts.py GOOGLE_BINARY RUNNER_BINARY WORK_FOLDER
           [--program-arg ARG]... [--same-status] [--workers N] [--same-line PREFIX]...
           [--expect-output GTEST_FILTER TEXT]... [--expect-absent GTEST_FILTER TEXT]...

--program-arg: an argument of the program's own, given first to every run
of both builds. --same-status: both builds end with status 0, or both with
another. --workers: the parallel run's worker count (by default the
runner's choice). --same-line: the line that begins with PREFIX is the same
in both builds' output. --expect-output: the runner's build, run with that filter, prints
TEXT (on standard output or error); --expect-absent: it does not."""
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


def line_starting(output, prefix):
    for line in output.decode(errors="replace").splitlines():
        if line.startswith(prefix):
            return line
    return None


def run(command, env=None):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120, env=env)


def main():
    google, runner, work = sys.argv[1:4]
    program_args, same_status, expectations, same_lines, workers = [], False, [], [], []
    rest = sys.argv[4:]
    while rest:
        if rest[0] == "--program-arg":
            program_args.append(rest[1])
            rest = rest[2:]
        elif rest[0] == "--workers":
            workers = ["--test-threads", rest[1]]
            rest = rest[2:]
        elif rest[0] == "--same-line":
            same_lines.append(rest[1])
            rest = rest[2:]
        elif rest[0] == "--same-status":
            same_status = True
            rest = rest[1:]
        elif rest[0] in ("--expect-output", "--expect-absent"):
            expectations.append((rest[1], rest[2], rest[0] == "--expect-output"))
            rest = rest[3:]
        else:
            sys.exit(f"unknown argument {rest[0]!r}")
    os.makedirs(work, exist_ok=True)
    folder = tempfile.mkdtemp(dir=work)
    try:
        env = dict(os.environ)
        env.pop("XML_OUTPUT_FILE", None)
        google_xml = os.path.join(folder, "google.xml")
        google_run = run([google] + program_args + [f"--gtest_output=xml:{google_xml}"], env)
        google_status = google_run.returncode
        expected = verdicts(google_xml)
        if not expected:
            sys.exit("GoogleTest's run reported no cases")
        problems = []
        for label, extra in (("parallel", workers), ("one worker", ["--test-threads", "1"])):
            runner_xml = os.path.join(folder, "runner.xml")
            result = run([runner] + program_args + [f"--gtest_output=xml:{runner_xml}"] + extra, env)
            if not os.path.exists(runner_xml):
                sys.exit(f"the runner wrote no JUnit document ({label}):\n" + result.stdout.decode(errors="replace"))
            for prefix in same_lines:
                want, got_line = line_starting(google_run.stdout, prefix), line_starting(result.stdout, prefix)
                if want != got_line:
                    problems.append(f"{label}: GoogleTest's build prints {want!r}, the runner's {got_line!r}")
            if same_status and (result.returncode == 0) != (google_status == 0):
                problems.append(f"{label}: GoogleTest's build ended with status {google_status}, "
                                f"the runner's with {result.returncode}")
            got = verdicts(runner_xml)
            for key in sorted(set(expected) | set(got)):
                # The runner's JUnit document leaves ignored scenarios out.
                if expected.get(key) == "skipped" and key not in got:
                    continue
                if expected.get(key) != got.get(key):
                    problems.append(f"{label}: {key}: GoogleTest {expected.get(key, 'absent')}, "
                                    f"runner {got.get(key, 'absent')}")
            os.remove(runner_xml)
        for gtest_filter, text, present in expectations:
            result = run([runner] + program_args + [f"--gtest_filter={gtest_filter}"], env)
            if (text.encode() in result.stdout) != present:
                problems.append(f"{gtest_filter}: the output {'does not hold' if present else 'holds'} {text!r}:\n" +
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
