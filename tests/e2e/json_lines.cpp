/*
 * Writes the stream to a file in the temporary directory and lets a Python child judge it, so the
 * verdict comes from an independent parser and arrives as an exit status.
 */
#include "json_lines.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "process.hpp"

namespace e2e {
namespace {

constexpr const char* kParseScript = R"(
import json, sys
def no_repeats(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError('repeated key')
    return dict(pairs)
text = open(sys.argv[1], 'rb').read().decode('utf-8')
if text and not text.endswith('\n'):
    raise ValueError('no final line feed')
for line in text.split('\n')[:-1]:
    if not isinstance(json.loads(line, object_pairs_hook=no_repeats), dict):
        raise ValueError('not an object: ' + line)
)";

}  // namespace

void expect_json_lines(const std::string& stream) {
  const std::optional<std::string>& python = python_interpreter();
  if (!python) return;
  const std::string file = temp_dir() + "/stream.json";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before Python opens it.
  std::ofstream(file, std::ios::binary) << stream;
  const auto r = run({.program = *python, .args = {"-c", kParseScript, file}});
  EXPECT_EQ(r.status, 0) << r.err << "\nin:\n" << stream;
}

}  // namespace e2e
