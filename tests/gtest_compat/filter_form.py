#!/usr/bin/env python3
"""Lists one test file's cases under a --gtest_filter, built with GoogleTest
and against the runner's header, and compares the two selections.

usage: filter_form.py GOOGLE_BINARY RUNNER_BINARY FILTER [--from-bazel]

--from-bazel gives the filter as `bazel test --test_filter` does, in
TESTBRIDGE_TEST_ONLY, with no --gtest_filter on the command line."""
import os
import subprocess
import sys


def listed(command, env=None):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60,
                          check=False, env=env).stdout.decode()


def google_names(text):
    names, suite = set(), None
    for line in text.splitlines():
        if not line.strip():
            continue
        if not line.startswith(" "):
            suite = line.split("#")[0].strip()
        else:
            names.add(suite + line.split("#")[0].strip())
    return names


def runner_names(text):
    # "Suite::Name: test", the last "::" being GoogleTest's ".".
    names = set()
    for line in text.splitlines():
        if line.endswith(": test"):
            group, _, case = line[: -len(": test")].rpartition("::")
            names.add(group + "." + case)
    return names


google, runner, gtest_filter = sys.argv[1:4]
flag = f"--gtest_filter={gtest_filter}"
env, flags = None, [flag]
if sys.argv[4:] == ["--from-bazel"]:
    env, flags = dict(os.environ, TESTBRIDGE_TEST_ONLY=gtest_filter), []
    flag = f"TESTBRIDGE_TEST_ONLY={gtest_filter}"
expected = google_names(listed([google, *flags, "--gtest_list_tests"], env))
got = runner_names(listed([runner, *flags, "--gtest_list_tests"], env))
if expected != got:
    print(f"{flag}: only GoogleTest selects {sorted(expected - got)}; only the runner {sorted(got - expected)}")
    sys.exit(1)
print(f"{flag}: both select the same {len(got)} cases")
