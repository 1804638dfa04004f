/*
 * Runs xmllint over the file once per available schema and turns a non-zero exit into a test
 * failure; a missing xmllint is a failure too, not a skip.
 */
#include "junit_validation.hpp"

#include <gtest/gtest.h>

#include "junit_schemas.hpp"
#include "process.hpp"

namespace e2e {

void expect_valid_junit_file(const std::string& path, const std::vector<std::string>& options) {
  const auto xmllint = find_program("xmllint");
  if (!xmllint) {
    ADD_FAILURE() << "xmllint is not installed";
    return;
  }
  for (const junit_schemas::Schema& schema : junit_schemas::available()) {
    std::vector<std::string> args{"--noout"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"--schema", schema.path, path});
    const RunResult lint = run({.program = *xmllint, .args = args});
    // The complaints are cut at 2000 bytes, as one bad document can draw many.
    EXPECT_EQ(lint.status, 0) << schema.name << ": " << lint.err.substr(0, 2000);
  }
}

}  // namespace e2e
