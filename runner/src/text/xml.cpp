#include "text/xml.hpp"

#include <algorithm>
#include <array>

#include "text/utf8.hpp"

namespace scenario {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";
constexpr std::string_view cdata_open = "<![CDATA[";
constexpr std::string_view cdata_close = "]]>";
constexpr std::string_view empty_section = "<![CDATA[]]>";

constexpr bool is_forbidden_control(unsigned char b) { return b < 0x20 && b != '\t' && b != '\n' && b != '\r'; }

// U+FFFE and U+FFFF, the two non-characters that XML 1.0 excludes.
bool is_forbidden_noncharacter(std::string_view text, std::size_t pos) {
  return text.size() - pos >= 3 && text[pos] == '\xEF' && text[pos + 1] == '\xBF' &&
         (text[pos + 2] == '\xBE' || text[pos + 2] == '\xBF');
}

// Bytes that may start something the transformation rewrites.
constexpr std::array<bool, 256> make_cdata_special() {
  std::array<bool, 256> table{};
  for (int b = 0; b < 0x20; ++b) table[b] = is_forbidden_control(static_cast<unsigned char>(b));
  table['\n'] = true;
  table[']'] = true;
  table['<'] = true;
  table[0xEF] = true;
  return table;
}

constexpr std::array<bool, 256> cdata_special = make_cdata_special();

// Holds the repaired copy only when the bytes are not valid UTF-8.
class ValidText {
 public:
  explicit ValidText(std::string_view bytes) {
    if (is_valid_utf8(bytes)) {
      view_ = bytes;
    } else {
      repaired_ = repair_utf8(bytes);
      view_ = repaired_;
    }
  }
  std::string_view view() const { return view_; }

 private:
  std::string repaired_;
  std::string_view view_;
};

// Forbidden characters, "]]>", "<?" and line feeds in one pass; appends the
// number of input bytes consumed at `pos`.
std::size_t append_cdata_special(std::string& out, std::string_view text, std::size_t pos) {
  const std::string_view rest = text.substr(pos);
  if (is_forbidden_control(static_cast<unsigned char>(rest[0]))) {
    out.append(replacement_character);
    return 1;
  }
  if (is_forbidden_noncharacter(text, pos)) {
    out.append(replacement_character);
    return 3;
  }
  if (rest.starts_with("]]>")) {
    out.append("]]]]><![CDATA[>");
    return 3;
  }
  if (rest.starts_with("<?")) {
    out.append("<]]><![CDATA[?");
    return 2;
  }
  if (rest[0] == '\n') {
    out.append("]]>&#xA;<![CDATA[");
    return 1;
  }
  out.push_back(rest[0]);
  return 1;
}

// Deletes every "<![CDATA[]]>" from `from` on, left to right without
// rescanning what the deletion joins together.
void delete_empty_sections(std::string& s, std::size_t from) {
  std::size_t read = s.find(empty_section, from);
  if (read == std::string::npos) return;
  std::size_t write = read;
  while (read != std::string::npos) {
    read += empty_section.size();
    const std::size_t next = s.find(empty_section, read);
    const std::size_t end = next == std::string::npos ? s.size() : next;
    std::copy(s.begin() + static_cast<std::ptrdiff_t>(read), s.begin() + static_cast<std::ptrdiff_t>(end),
              s.begin() + static_cast<std::ptrdiff_t>(write));
    write += end - read;
    read = next;
  }
  s.resize(write);
}

std::string_view attribute_escape(unsigned char b) {
  switch (b) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&apos;";
    case '\n': return "&#xA;";
    case '\r': return "&#xD;";
    case '\t': return "&#x9;";
    default: return {};
  }
}

}  // namespace

std::string cdata(std::string_view bytes) {
  const ValidText valid(bytes);
  const std::string_view text = valid.view();
  std::string out;
  out.reserve(text.size() + text.size() / 8 + cdata_open.size() + cdata_close.size());
  out.append(cdata_open);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = pos;
    while (end < text.size() && !cdata_special[static_cast<unsigned char>(text[end])]) ++end;
    out.append(text.data() + pos, end - pos);
    if (end == text.size()) break;
    pos = end + append_cdata_special(out, text, end);
  }
  delete_empty_sections(out, cdata_open.size());
  out.append(cdata_close);
  return out;
}

std::string xml_attribute(std::string_view bytes) {
  const ValidText valid(bytes);
  const std::string_view text = valid.view();
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (const std::string_view escape = attribute_escape(b); !escape.empty()) {
      out.append(escape);
      ++pos;
    } else if (is_forbidden_control(b)) {
      out.append(replacement_character);
      ++pos;
    } else if (is_forbidden_noncharacter(text, pos)) {
      out.append(replacement_character);
      pos += 3;
    } else {
      out.push_back(static_cast<char>(b));
      ++pos;
    }
  }
  return out;
}

}  // namespace scenario
