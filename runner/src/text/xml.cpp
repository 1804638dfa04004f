#include "text/xml.hpp"

#include <array>

#include "text/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scenario {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";
constexpr std::string_view cdata_open = "<![CDATA[";
constexpr std::string_view cdata_close = "]]>";
constexpr std::string_view node_break = "<!---->";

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
  table['\r'] = true;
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

bool is_continuation(char b) { return (static_cast<unsigned char>(b) & 0xC0) == 0x80; }

// Where the run of bytes that need no rewriting, starting at `pos`, ends.
std::size_t plain_run_end(std::string_view text, std::size_t pos) {
#if defined(__SSE2__)
  const __m128i highest_control = _mm_set1_epi8(0x1F);
  const __m128i bracket = _mm_set1_epi8(']');
  const __m128i less = _mm_set1_epi8('<');
  const __m128i lead_ef = _mm_set1_epi8(static_cast<char>(0xEF));
  while (pos + 16 <= text.size()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, highest_control), v);
    const __m128i candidate = _mm_or_si128(_mm_or_si128(control, _mm_cmpeq_epi8(v, bracket)),
                                           _mm_or_si128(_mm_cmpeq_epi8(v, less), _mm_cmpeq_epi8(v, lead_ef)));
    int mask = _mm_movemask_epi8(candidate);
    while (mask != 0) {
      const std::size_t at = pos + static_cast<std::size_t>(__builtin_ctz(mask));
      if (cdata_special[static_cast<unsigned char>(text[at])]) return at;
      mask &= mask - 1;  // a tab: not special after all
    }
    pos += 16;
  }
#endif
  while (pos < text.size() && !cdata_special[static_cast<unsigned char>(text[pos])]) ++pos;
  return pos;
}

// Writes captured output as CDATA sections. Line feeds and carriage returns
// go between sections as character references, so that a reader gets them
// back as they were (a parser turns a raw carriage return into a line feed).
// The section such a reference opens is written only when text follows it,
// so the writer itself never leaves an empty section between references;
// text of the output that looks like markup is always kept.
// Readers join adjacent sections into one text node and refuse nodes over
// 10,000,000 bytes, so after kMaxNodeBytes of text without a reference an
// empty comment goes between two sections: it ends the node, and reads back
// as nothing.
class CdataWriter {
 public:
  static constexpr std::size_t kMaxNodeBytes = 1024 * 1024;

  explicit CdataWriter(ChunkedText& out) : out_(out) { out_.append(cdata_open); }

  void text(std::string_view valid) {
    std::size_t pos = 0;
    while (pos < valid.size()) {
      const std::size_t end = plain_run_end(valid, pos);
      content(valid.substr(pos, end - pos));
      if (end == valid.size()) break;
      pos = end + special(valid, end);
    }
  }

  void replacement() { content(replacement_character); }

  void finish() {
    if (closed_) out_.append(cdata_open);
    out_.append(cdata_close);
  }

 private:
  // Writes what starts at `pos`, one of the bytes cdata_special marks, and
  // returns how many input bytes it took.
  std::size_t special(std::string_view text, std::size_t pos) {
    const std::string_view rest = text.substr(pos);
    switch (rest[0]) {
      case '\n': reference("&#xA;"); return 1;
      case '\r': reference("&#xD;"); return 1;
      case ']':
        if (!rest.starts_with("]]>")) break;
        content("]]");
        out_.append(cdata_close);
        closed_ = true;
        content(">");
        return 3;
      case '<':
        if (!rest.starts_with("<?")) break;
        content("<");
        out_.append(cdata_close);
        closed_ = true;
        content("?");
        return 2;
      case '\xEF':
        if (is_forbidden_noncharacter(text, pos)) {
          content(replacement_character);
        } else {
          content(rest.substr(0, 3));  // the whole character: sections end between characters
        }
        return 3;
      default:
        content(replacement_character);  // a control character XML forbids
        return 1;
    }
    content(rest.substr(0, 1));
    return 1;
  }

  void reference(std::string_view character_reference) {
    if (!closed_) out_.append(cdata_close);
    out_.append(character_reference);
    closed_ = true;
    node_bytes_ = 0;
  }

  // Text inside a section; `piece` starts and ends between characters.
  void content(std::string_view piece) {
    while (!piece.empty()) {
      if (closed_) {
        out_.append(cdata_open);
        closed_ = false;
      }
      const std::size_t room = kMaxNodeBytes - node_bytes_;
      if (piece.size() <= room) {
        out_.append(piece);
        node_bytes_ += piece.size();
        return;
      }
      std::size_t cut = room;
      while (cut > 0 && is_continuation(piece[cut])) --cut;
      out_.append(piece.substr(0, cut));
      piece.remove_prefix(cut);
      out_.append(cdata_close);
      out_.append(node_break);
      closed_ = true;
      node_bytes_ = 0;
    }
  }

  ChunkedText& out_;
  std::size_t node_bytes_ = 0;  // text since the last reference or comment
  bool closed_ = false;  // the last section is closed; text must open one
};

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

void write_cdata(ChunkedText& out, std::string_view bytes) {
  CdataWriter writer(out);
  walk_repaired_utf8(
      bytes, [&](std::string_view valid) { writer.text(valid); }, [&] { writer.replacement(); });
  writer.finish();
}

std::string cdata(std::string_view bytes) {
  std::string out;
  const auto sink = [&](std::string_view piece) {
    out.append(piece);
    return true;
  };
  ChunkedText chunks(sink);
  write_cdata(chunks, bytes);
  chunks.finish();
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
