#!/usr/bin/env python3
"""Runs a real `bazel test` on tests/bazel/workspace and checks what the
runner gave Bazel: every scenario once per run across the shards (read back
from each shard's test.xml), failing scenarios failing exactly their shards,
--test_filter narrowing the run, a premature exit flagged, a time-out leaving
the runner's own test.xml naming the scenario that hung, the JSON stream
among the undeclared outputs, the deprecation warning in test.warnings and
each shard's status file.

Usage: bazel_test.py SOURCE_DIR WORK_DIR. Bazel's output root lies in
WORK_DIR (inside the build folder), the server is shut down at the end, and
it stops by itself after a minute idle should this script be killed.
Ends with 77 (a skip for CTest) when bazel is not on the PATH.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree
import zipfile

SKIPPED = 77
SHARDS = 4
RUNS = 3
ATTEMPTS = 3
# timeout = "short" in the BUILD file; --test_timeout sets what "short" means,
# so the hang costs seconds rather than a minute.
SHORT_TIMEOUT = 10
SCENARIOS = ["s00_apple", "s01_banana", "s02_cherry", "s03_date", "s04_elder", "s05_fig_fails", "s06_grape",
             "s07_honeydew", "s08_kiwi", "s09_lemon", "s10_mango_fails", "s11_nectarine"]
FAILING = {"s05_fig_fails", "s10_mango_fails"}


class Bazel:
    def __init__(self, workspace, work_dir):
        self.workspace = workspace
        self.work_dir = work_dir
        tmp = os.path.join(work_dir, "tmp")
        os.makedirs(tmp, exist_ok=True)
        # No JVM performance data in /tmp; the server's own temporary files
        # inside the work folder.
        # The system's bazelrc stays: Debian's names Bazel's install base.
        self.startup = ["--nohome_rc", "--output_user_root=" + os.path.join(work_dir, "root"), "--max_idle_secs=60",
                        "--host_jvm_args=-XX:-UsePerfData", "--host_jvm_args=-Djava.io.tmpdir=" + tmp]
        self.env = dict(os.environ, TMPDIR=tmp)
        self.log = open(os.path.join(work_dir, "bazel.log"), "w")

    def run(self, command, *args):
        argv = ["bazel", *self.startup, command, *args]
        self.log.write("$ " + " ".join(argv) + "\n")
        self.log.flush()
        started = time.monotonic()
        done = subprocess.run(argv, cwd=self.workspace, env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.log.write(done.stdout + "(status %d, %.1f s)\n" % (done.returncode, time.monotonic() - started))
        self.log.flush()
        return done

    def test(self, name, *args):
        bep = os.path.join(self.work_dir, name + ".bep.json")
        done = self.run("test", "--symlink_prefix=/", "--nosandbox_debug", "--nocache_test_results",
                        "--test_output=errors", "--test_sharding_strategy=explicit",
                        "--build_event_json_file=" + bep, *args)
        return done, read_test_results(bep)

    def testlogs(self):
        done = self.run("info", "--symlink_prefix=/", "bazel-testlogs")
        return done.stdout.strip().splitlines()[-1]

    def shutdown(self):
        self.run("shutdown")
        self.log.close()


def read_test_results(bep_file):
    """(target, run, shard, attempt) -> status, from Bazel's own record."""
    results = {}
    with open(bep_file) as events:
        for line in events:
            event = json.loads(line)
            key = event.get("id", {}).get("testResult")
            if key is None:
                continue
            status = event.get("testResult", {}).get("status", "PASSED")
            results[(key["label"], key.get("run", 1), key.get("shard", 1), key.get("attempt", 1))] = status
    return results


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, condition, message):
        if not condition:
            self.failures.append(message)
        return condition


def runner_document(path):
    """The testcases of a test.xml, as name -> failed; None when the
    document is not the runner's own (Bazel's fallback names the target)."""
    root = ElementTree.parse(path).getroot()
    suites = root.findall("testsuite")
    if len(suites) != 1 or suites[0].get("name") != "test" or suites[0].get("package") != "test":
        return None
    return {case.get("name"): case.find("failure") is not None for case in suites[0].findall("testcase")}


def shard_dir(testlogs, target, shard, run, runs):
    name = "shard_%d_of_%d" % (shard, SHARDS)
    if runs > 1:
        name += "_run_%d_of_%d" % (run, runs)
    return os.path.join(testlogs, target, name)


def undeclared_outputs(directory):
    """The files of a test's undeclared outputs, name -> text."""
    outputs = os.path.join(directory, "test.outputs")
    found = {}
    archive = os.path.join(outputs, "outputs.zip")
    if os.path.exists(archive):
        with zipfile.ZipFile(archive) as z:
            for name in z.namelist():
                found[name] = z.read(name).decode()
    elif os.path.isdir(outputs):
        for name in os.listdir(outputs):
            with open(os.path.join(outputs, name)) as f:
                found[name] = f.read()
    return found


def check_sharded(checks, testlogs, results, runs, expected_scenarios):
    """Every expected scenario once per run across the shards; a shard fails,
    on every attempt, exactly when it holds a failing scenario."""
    for run in range(1, runs + 1):
        ran = []
        for shard in range(1, SHARDS + 1):
            where = "sharded run %d shard %d" % (run, shard)
            directory = shard_dir(testlogs, "sharded", shard, run, runs)
            document = runner_document(os.path.join(directory, "test.xml"))
            if not checks.expect(document is not None, where + ": test.xml is not the runner's own"):
                continue
            ran += document.keys()
            fails = any(document.values())
            checks.expect(fails == bool(FAILING & document.keys()),
                          where + ": failed scenarios %s" % sorted(n for n, f in document.items() if f))
            attempts = sorted(a for (label, r, s, a) in results if label == "//:sharded" and (r, s) == (run, shard))
            statuses = [results[("//:sharded", run, shard, a)] for a in attempts]
            checks.expect(statuses == (["FAILED"] * ATTEMPTS if fails else ["PASSED"]),
                          where + ": Bazel's statuses %s" % statuses)
            for attempt in range(1, len(attempts)):
                earlier = runner_document(os.path.join(directory, "test_attempts", "attempt_%d.xml" % attempt))
                checks.expect(earlier is not None and earlier.keys() == document.keys(),
                              where + ": attempt %d ran other scenarios" % attempt)
            checks.expect(not os.path.exists(os.path.join(directory, "test.exited_prematurely")),
                          where + ": a premature-exit mark")
            # Bazel only makes its folder: the file is the runner's answer
            # that it shards.
            checks.expect(os.path.exists(os.path.join(directory, "test.shard")),
                          where + ": no shard status file (test.shard)")
            with open(os.path.join(directory, "test.warnings")) as warnings:
                checks.expect(warnings.read() == "warning: `--logfile` is deprecated\n",
                              where + ": test.warnings does not hold the deprecation warning")
            outputs = undeclared_outputs(directory)
            stream_name = "scenarios.shard-%d.jsonl" % (shard - 1)
            if checks.expect(list(outputs) == [stream_name], where + ": undeclared outputs %s" % list(outputs)):
                events = [json.loads(line) for line in outputs[stream_name].splitlines()]
                started = {e["name"] for e in events if e.get("type") == "test" and e.get("event") == "started"}
                checks.expect(started == document.keys(), where + ": the JSON stream started %s" % sorted(started))
                checks.expect(events[-1].get("type") == "suite", where + ": the JSON stream has no suite end")
        checks.expect(sorted(ran) == sorted(expected_scenarios), "sharded run %d ran %s" % (run, sorted(ran)))


def main():
    source_dir, work_dir = (os.path.abspath(a) for a in sys.argv[1:3])
    if shutil.which("bazel") is None:
        print("skipped: bazel is not on the PATH (tools/install-deps --with-bazel installs it)")
        return SKIPPED
    os.makedirs(work_dir, exist_ok=True)
    bazel = Bazel(os.path.join(source_dir, "tests", "bazel", "workspace"), work_dir)
    # A kill from CTest's time-out still shuts the server down.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    checks = Checks()
    started = time.monotonic()
    try:
        repeated = ["--runs_per_test=%d" % RUNS, "--flaky_test_attempts=%d" % ATTEMPTS]
        done, results = bazel.test("whole", *repeated, "//:sharded", "//:premature_exit", "//:gtest_own_main")
        checks.expect(done.returncode == 3, "bazel test ended with %d, not 3 (tests failed)" % done.returncode)
        testlogs = bazel.testlogs()
        own_main = [status for key, status in results.items() if key[0].endswith(":gtest_own_main")]
        checks.expect(own_main and all(status == "PASSED" for status in own_main),
                      "gtest_own_main: Bazel's statuses %s" % own_main)
        with open(os.path.join(testlogs, "gtest_own_main", "run_1_of_%d" % RUNS, "test.log")) as log:
            checks.expect("main() went on after the run\n" in log.read(), "gtest_own_main: its main() did not go on")
        check_sharded(checks, testlogs, results, RUNS, SCENARIOS)
        # Bazel 4.2.3 keeps the premature-exit mark among the test's logs
        # but judges the test by its exit status alone.
        for run in range(1, RUNS + 1):
            checks.expect(os.path.exists(os.path.join(testlogs, "premature_exit", "run_%d_of_%d" % (run, RUNS),
                                                      "test.exited_prematurely")),
                          "premature_exit run %d: no premature-exit mark" % run)
        done, results = bazel.test("filtered", "--flaky_test_attempts=%d" % ATTEMPTS,
                                   "--test_filter=s01_banana,s10_mango_fails", "//:sharded")
        checks.expect(done.returncode == 3, "filtered: bazel test ended with %d" % done.returncode)
        check_sharded(checks, bazel.testlogs(), results, 1, ["s01_banana", "s10_mango_fails"])

        done, results = bazel.test("hanging", "--test_timeout=%d,300,900,3600" % SHORT_TIMEOUT, "//:hanging")
        checks.expect(list(results.values()) == ["TIMEOUT"], "hanging: Bazel's statuses %s" % list(results.values()))
        document = runner_document(os.path.join(bazel.testlogs(), "hanging", "test.xml"))
        checks.expect(document == {"finishes": False, "never_finishes": True},
                      "hanging: test.xml holds %s, not the runner's document naming the hung scenario" % document)
    finally:
        bazel.shutdown()
    print("bazel test runs took %.0f s; their log: %s" % (time.monotonic() - started, os.path.join(work_dir, "bazel.log")))
    for failure in checks.failures:
        print("FAILED: " + failure)
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
