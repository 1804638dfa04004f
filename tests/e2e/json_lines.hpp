#pragma once
// A JSON event stream read back by a real JSON parser.

#include <string>

namespace e2e {

// One test failure unless every line of `stream` is one JSON object (strict
// UTF-8, no repeated key, a line feed after the last line). Nothing is
// checked where Python is missing.
void expect_json_lines(const std::string& stream);

}  // namespace e2e
