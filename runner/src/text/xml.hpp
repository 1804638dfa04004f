#pragma once
#include <string>
#include <string_view>

namespace scenario {
// Captured output as CDATA sections on one line: UTF-8 repaired, characters
// XML forbids replaced with U+FFFD, "]]>" and "<?" split, line feeds as &#xA;.
std::string cdata(std::string_view bytes);
// An attribute value that keeps the document well-formed and on one line.
std::string xml_attribute(std::string_view text);
}  // namespace scenario
