#pragma once
// Every JUnit document an end-to-end test reads is checked against the
// project's own schema, and against CI's schemas where they are present.

#include <string>
#include <vector>

namespace e2e {

// One test failure per schema that refuses the file, with xmllint's words.
// `options` go to xmllint before the schema (for instance "--huge").
void expect_valid_junit_file(const std::string& path, const std::vector<std::string>& options = {});

}  // namespace e2e
