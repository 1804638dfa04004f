"""The repositories a workspace needs to build and test the runner offline.

In a workspace that uses the runner, after declaring it:

    load("@scenario_runner//bazel:repositories.bzl", "scenario_runner_offline_stand_ins")
    scenario_runner_offline_stand_ins()
"""

_STAND_INS = "//bazel/offline_stand_ins"

# Each stand-in's files, relative to its folder.
_FILES = {
    "rules_cc": ["BUILD.bazel.in", "cc/BUILD.bazel.in", "cc/defs.bzl"],
    "rules_java": ["BUILD.bazel.in", "java/BUILD.bazel.in", "java/defs.bzl"],
    "remote_coverage_tools": ["BUILD.bazel.in", "no_coverage.sh"],
}

def _stand_in_impl(ctx):
    ctx.file("WORKSPACE", "workspace(name = \"%s\")\n" % ctx.name)
    for name in _FILES[ctx.attr.folder]:
        source = ctx.path(Label("%s:%s/%s" % (_STAND_INS, ctx.attr.folder, name)))
        ctx.symlink(source, name[:-len(".in")] if name.endswith(".in") else name)

_stand_in = repository_rule(
    implementation = _stand_in_impl,
    attrs = {"folder": attr.string(mandatory = True)},
    local = True,
)

def scenario_runner_offline_stand_ins():
    """Declares each stand-in the workspace has not declared itself."""
    for name in _FILES:
        if name not in native.existing_rules():
            _stand_in(name = name, folder = name)
