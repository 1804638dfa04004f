#pragma once
#include <string>
#include <string_view>

#include "text/chunked_text.hpp"

namespace scenario {
// Captured output as CDATA sections on one line: UTF-8 repaired, characters
// XML forbids replaced with U+FFFD, "]]>" and "<?" split, line feeds and
// carriage returns as &#xA; and &#xD; between sections; after 1 MiB of text
// without one, sections are parted by an empty comment.
void write_cdata(ChunkedText& out, std::string_view bytes);
// The same as one string.
std::string cdata(std::string_view bytes);
// An attribute value that keeps the document well-formed and on one line.
std::string xml_attribute(std::string_view text);
}  // namespace scenario
