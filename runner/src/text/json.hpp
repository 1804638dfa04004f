#pragma once
#include <string>
#include <string_view>

#include "text/chunked_text.hpp"

namespace scenario {
// Appends the JSON string escape of valid UTF-8 `text` (no surrounding quotes).
void append_json_escaped(std::string& out, std::string_view text);
// The same for any bytes, invalid UTF-8 repaired on the way, in pieces.
void write_json_escaped(ChunkedText& out, std::string_view bytes);
// The same for bytes already known to be valid UTF-8.
void write_valid_json_escaped(ChunkedText& out, std::string_view text);
// Repairs invalid UTF-8 first, then escapes.
std::string json_escape(std::string_view bytes);
// The shortest decimal text that reads back as the same double, positional
// notation, never an exponent: "0", "3", "0.0042".
std::string json_double(double value);
}  // namespace scenario
