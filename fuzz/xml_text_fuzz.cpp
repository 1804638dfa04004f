// Captured output as CDATA and texts as attribute values: the results keep
// a document well-formed and on one line, and a reader gets back the
// repaired input with the characters XML forbids replaced.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "text/xml.hpp"

namespace {

constexpr std::string_view kOpen = "<![CDATA[";
constexpr std::string_view kClose = "]]>";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_forbidden(char32_t c) { return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF; }

// Repaired text with every character XML 1.0 forbids replaced by U+FFFD.
std::string xml_safe(std::string_view bytes) {
  const std::string text = fuzz::reference_repair(bytes);
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    char32_t c;
    const std::size_t n = fuzz::decode_one(text, at, c);
    out += is_forbidden(c) ? kReplacement : std::string_view(text).substr(at, n);
    at += n;
  }
  return out;
}

bool holds_forbidden(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    char32_t c;
    at += fuzz::decode_one(text, at, c);
    if (is_forbidden(c)) return true;
  }
  return false;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// The transformation as its steps are stated, one whole pass each. It holds
// for text without a carriage return or section markup of its own; those
// are kept whole instead, which only reading back shows.
std::string cdata_by_steps(std::string text) {
  text = replace_all(std::move(text), "]]>", "]]]]><![CDATA[>");
  text = replace_all(std::move(text), "<?", "<]]><![CDATA[?");
  text = replace_all(std::move(text), "\n", "]]>&#xA;<![CDATA[");
  text = replace_all(std::move(text), "<![CDATA[]]>", "");
  return std::string(kOpen) + text + std::string(kClose);
}

// Section contents and line-break references, concatenated; nothing else.
std::optional<std::string> read_cdata(std::string_view doc) {
  std::string text;
  while (!doc.empty()) {
    if (doc.starts_with(kOpen)) {
      const std::size_t end = doc.find(kClose, kOpen.size());
      if (end == std::string_view::npos) return std::nullopt;
      text.append(doc.substr(kOpen.size(), end - kOpen.size()));
      doc.remove_prefix(end + kClose.size());
    } else if (doc.starts_with("&#xA;")) {
      text += '\n';
      doc.remove_prefix(5);
    } else if (doc.starts_with("&#xD;")) {
      text += '\r';
      doc.remove_prefix(5);
    } else if (doc.starts_with("<!---->")) {
      doc.remove_prefix(7);  // parts a long text into nodes a reader takes
    } else {
      return std::nullopt;
    }
  }
  return text;
}

// An attribute value between double quotes, read as an XML parser does,
// refusing what would break the document or the line.
std::optional<std::string> read_attribute(std::string_view value) {
  static constexpr std::pair<std::string_view, char> entities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''},
      {"&#xA;", '\n'}, {"&#xD;", '\r'}, {"&#x9;", '\t'}};
  std::string text;
  while (!value.empty()) {
    const char c = value.front();
    if (c == '<' || c == '"' || c == '\n' || c == '\r' || c == '\t') return std::nullopt;
    if (c != '&') {
      text += c;
      value.remove_prefix(1);
      continue;
    }
    bool known = false;
    for (const auto& [entity, replaced] : entities) {
      if (value.starts_with(entity)) {
        text += replaced;
        value.remove_prefix(entity.size());
        known = true;
        break;
      }
    }
    if (!known) return std::nullopt;
  }
  return text;
}

void check_cdata(std::string_view bytes, const std::string& safe) {
  const std::string out = scenario::cdata(bytes);
  FUZZ_REQUIRE(out.starts_with(kOpen) && out.ends_with(kClose));
  FUZZ_REQUIRE(out.find('\n') == std::string::npos);
  FUZZ_REQUIRE(fuzz::is_well_formed(out));
  FUZZ_REQUIRE(!holds_forbidden(out));
  if (safe.find('\r') == std::string::npos && safe.find(kOpen) == std::string::npos)
    FUZZ_REQUIRE_EQ(out, cdata_by_steps(safe));
  const auto read = read_cdata(out);
  FUZZ_REQUIRE(read.has_value());
  FUZZ_REQUIRE_EQ(*read, safe);
}

void check_attribute(std::string_view bytes, const std::string& safe) {
  const std::string out = scenario::xml_attribute(bytes);
  FUZZ_REQUIRE(fuzz::is_well_formed(out));
  FUZZ_REQUIRE(!holds_forbidden(out));
  const auto read = read_attribute(out);
  FUZZ_REQUIRE(read.has_value());
  FUZZ_REQUIRE_EQ(*read, safe);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string safe = xml_safe(bytes);
  check_cdata(bytes, safe);
  check_attribute(bytes, safe);
  return 0;
}
