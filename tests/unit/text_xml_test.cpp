/*
 * Checks how cdata and xml_attribute turn arbitrary bytes into XML text, first against exact
 * expected strings and then by a round trip through a real parser. The round trip writes a small
 * document to a temporary file, has xmllint extract one value and compares that with the original.
 * It is skipped where xmllint is not installed; the exact comparisons do not need the tool.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "text/xml.hpp"

namespace {

using scenario::cdata;
using scenario::xml_attribute;

const std::string fffd = "\xEF\xBF\xBD";

struct XmlCase {
  std::string input;
  std::string expected;
};

TEST(Cdata, SplitsTerminatorsAndLineFeeds) {
  // A terminator is divided between two sections, "]]" ending one and ">" opening the next. Line
  // breaks move outside as character references, since a parser would turn a raw carriage return
  // into a line feed. Between adjacent references no empty section appears, but the first and last
  // sections stay even when empty.
  const XmlCase cases[] = {
      {"", "<![CDATA[]]>"},
      {"plain", "<![CDATA[plain]]>"},
      {"a]]>b", "<![CDATA[a]]]]><![CDATA[>b]]>"},
      {"x\ny", "<![CDATA[x]]>&#xA;<![CDATA[y]]>"},
      {"end\n", "<![CDATA[end]]>&#xA;<![CDATA[]]>"},
      {"\nstart", "<![CDATA[]]>&#xA;<![CDATA[start]]>"},
      {"x\n\ny", "<![CDATA[x]]>&#xA;&#xA;<![CDATA[y]]>"},
      {"<?xml?>", "<![CDATA[<]]><![CDATA[?xml?>]]>"},
      {"]]]>", "<![CDATA[]]]]]><![CDATA[>]]>"},
      {"a]]b>", "<![CDATA[a]]b>]]>"},
      {"\n]]>\n", "<![CDATA[]]>&#xA;<![CDATA[]]]]><![CDATA[>]]>&#xA;<![CDATA[]]>"},
      {"tab\tcr\r", "<![CDATA[tab\tcr]]>&#xD;<![CDATA[]]>"},
      {"a\r\nb", "<![CDATA[a]]>&#xD;&#xA;<![CDATA[b]]>"},
  };
  for (const XmlCase& c : cases) EXPECT_EQ(cdata(c.input), c.expected) << c.input;
}

// Only the sections the escaping opens are left out when empty; text of
// the output that looks like a section stays as it is.
TEST(Cdata, KeepsTheOutputsOwnSectionMarkup) {
  // Here the input's own "<![CDATA[" is followed by the closing "]]>", which together look like an
  // empty section; deleting that by text search would lose nine characters of input.
  EXPECT_EQ(cdata("<![CDATA[\nz"), "<![CDATA[<![CDATA[]]>&#xA;<![CDATA[z]]>");
  EXPECT_EQ(cdata("<![CDATA[\r"), "<![CDATA[<![CDATA[]]>&#xD;<![CDATA[]]>");
}

TEST(Cdata, ReplacesCharactersXmlForbidsAndRepairsUtf8) {
  EXPECT_EQ(cdata(std::string("a\0b", 3)), "<![CDATA[a" + fffd + "b]]>");
  EXPECT_EQ(cdata("\x1B[31mred\x1B[0m"), "<![CDATA[" + fffd + "[31mred" + fffd + "[0m]]>");
  // U+FFFE and U+FFFF are well-formed UTF-8 but not XML characters, so they are replaced; the
  // third character is already U+FFFD.
  EXPECT_EQ(cdata("\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD"), "<![CDATA[" + fffd + fffd + fffd + "]]>");
  EXPECT_EQ(cdata("bad\xC0\n"), "<![CDATA[bad" + fffd + "]]>&#xA;<![CDATA[]]>");
  EXPECT_EQ(cdata("caf\xC3\xA9\x7F"), "<![CDATA[caf\xC3\xA9\x7F]]>");
}

TEST(XmlAttribute, EscapesMarkupQuotesAndLineBreaks) {
  // Tab, line feed and carriage return become references because a parser normalises the raw
  // characters in an attribute value to spaces.
  const XmlCase cases[] = {
      {"plain", "plain"},
      {"a&b<c>d", "a&amp;b&lt;c&gt;d"},
      {"say \"hi\" 'there'", "say &quot;hi&quot; &apos;there&apos;"},
      {"l1\nl2\r\tx", "l1&#xA;l2&#xD;&#x9;x"},
      {std::string("\0\x1B", 2), fffd + fffd},
      {"\xEF\xBF\xBF\xFF", fffd + fffd},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const XmlCase& c : cases) EXPECT_EQ(xml_attribute(c.input), c.expected) << c.input;
}

// What an XML parser reads back, through xmllint.
std::string parsed_text(const std::string& document, const std::string& xpath) {
  // The process id keeps test processes running at the same time from sharing a file.
  const auto path = std::filesystem::temp_directory_path() / ("cdata_" + std::to_string(::getpid()) + ".xml");
  // The temporary stream closes at the end of this statement, so the document is on disk before
  // xmllint starts.
  std::ofstream(path, std::ios::binary) << document;
  // The expression sits inside shell single quotes, so xpath must not contain one.
  const std::string command = "xmllint --xpath 'string(" + xpath + ")' " + path.string() + " 2>/dev/null";
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    // Appending by count keeps the bytes exactly as read; a read of zero ends the loop.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    ::pclose(pipe);
  }
  std::filesystem::remove(path);
  if (!text.empty() && text.back() == '\n') text.pop_back();  // added by xmllint
  return text;
}

TEST(XmlText, ParserReadsBackTheOriginalText) {
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint not installed";
  const std::string text =
      "\n<?x?>]]><![CDATA[]]>\n\n]]]>>\"&<tag>\tcaf\xC3\xA9\nend\n<![CDATA[\ncr\r\nlone\r<![CDATA[\r\r";
  EXPECT_EQ(parsed_text("<a>" + cdata(text) + "</a>", "/a"), text);
  const std::string value = "q\"'<&>\n\r\tz";
  EXPECT_EQ(parsed_text("<a b=\"" + xml_attribute(value) + "\"/>", "/a/@b"), value);
}

}  // namespace
