// Escaping large outputs in bounded pieces gives exactly the bytes of
// escaping them whole, wherever the piece boundaries fall; CDATA sections
// stay below their size limit and read back as the output.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "text/chunked_text.hpp"
#include "text/json.hpp"
#include "text/utf8.hpp"
#include "text/xml.hpp"

namespace {

using namespace scenario;

using Writer = void (*)(ChunkedText&, std::string_view);

struct Pieces {
  std::vector<std::string> list;
  std::string joined() const {
    std::string all;
    for (const auto& p : list) all += p;
    return all;
  }
};

Pieces write_in_pieces(Writer writer, std::string_view input, std::size_t chunk_size) {
  Pieces pieces;
  const auto sink = [&](std::string_view piece) {
    pieces.list.emplace_back(piece);
    return true;
  };
  ChunkedText out(sink, chunk_size);
  writer(out, input);
  EXPECT_TRUE(out.finish());
  return pieces;
}

// Inputs whose escapes, characters and invalid sequences fall on every
// boundary some chunk size between 1 and 24 puts there.
const std::vector<std::string> kTrickyInputs = {
    "",
    "plain ascii text that needs nothing",
    "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 end",  // two-, three- and four-byte characters
    "\x1B[31mred\x1B[0m \"quoted\" back\\slash tab\tline\nfeed\rcr\x7F",
    "a]]>b]]]>c]]>>]]",
    "<?x?><<?<?<",
    "\n\n\r\n\r\rx\n",
    "bad \xFF\xFE end \xC3 cut \xE2\x82 cut \xF0\x9F\x98 cut\xC0\xAF\xED\xA0\x80",
    "\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD \xEF\xBF",
    "<![CDATA[\n]]><![CDATA[]]>\n",
};

TEST(ChunkedEscape, JsonPiecesJoinToTheWholeEscape) {
  for (const std::string& input : kTrickyInputs) {
    const std::string whole = json_escape(input);
    for (std::size_t chunk = 1; chunk <= 24; ++chunk) {
      const Pieces pieces = write_in_pieces(&write_json_escaped, input, chunk);
      ASSERT_EQ(pieces.joined(), whole) << "chunk " << chunk << " input " << input;
      for (const auto& p : pieces.list) ASSERT_LE(p.size(), chunk);
    }
  }
}

// Long outputs go sixteen bytes at a time: an escape at each place in a
// block, escapes side by side, a piece's end inside a block or an escape,
// a character cut by a block's end, and the short tail.
std::vector<std::string> long_inputs() {
  std::vector<std::string> inputs;
  for (std::size_t offset = 0; offset < 17; ++offset) {
    std::string text;
    for (int line = 0; line < 30; ++line) text += std::string(offset, 'a') + "\t" + std::string(40, 'b') + "\"\n";
    inputs.push_back(text);
  }
  inputs.push_back(std::string(300, '"'));                       // every byte escaped
  inputs.push_back(std::string(1000, '\x01') + std::string(50, 'z'));  // the six-byte escapes
  std::string mixed;
  for (int i = 0; i < 200; ++i) mixed += "caf\xC3\xA9 \xE2\x82\xAC\x7F \xF0\x9F\x98\x80\\ bad \xFF\xC3 ";
  inputs.push_back(mixed);
  inputs.push_back(std::string(70000, 'p') + "\n");
  return inputs;
}

TEST(ChunkedEscape, LongJsonPiecesJoinToTheWholeEscapeAndKeepTheirSize) {
  const std::size_t chunks[] = {21, 22, 23, 24, 37, 64, 100, 4096, kTextChunkSize};
  for (const std::string& input : long_inputs()) {
    const std::string whole = json_escape(input);
    for (const std::size_t chunk : chunks) {
      SCOPED_TRACE(testing::Message() << "chunk " << chunk << ", input of " << input.size() << " bytes starting "
                                      << input.substr(0, 24));
      const Pieces pieces = write_in_pieces(&write_json_escaped, input, chunk);
      ASSERT_EQ(pieces.joined(), whole);
      for (std::size_t i = 0; i + 1 < pieces.list.size(); ++i) ASSERT_EQ(pieces.list[i].size(), chunk) << "piece " << i;
    }
  }
}

TEST(ChunkedEscape, CdataPiecesJoinToTheWholeSections) {
  for (const std::string& input : kTrickyInputs) {
    const std::string whole = cdata(input);
    for (std::size_t chunk = 1; chunk <= 24; ++chunk) {
      const Pieces pieces = write_in_pieces(&write_cdata, input, chunk);
      ASSERT_EQ(pieces.joined(), whole) << "chunk " << chunk << " input " << input;
      for (const auto& p : pieces.list) ASSERT_LE(p.size(), chunk);
    }
  }
}

TEST(ChunkedEscape, AStoppedSinkGetsNothingMore) {
  std::size_t calls = 0;
  const auto sink = [&](std::string_view) { return ++calls < 2; };
  ChunkedText out(sink, 4);
  write_json_escaped(out, std::string(100, 'x'));
  EXPECT_FALSE(out.finish());
  EXPECT_EQ(calls, 2u);
}

// Reads a run of CDATA sections, character references and empty comments
// back as a parser would, noting the size of each text node (adjacent
// sections make one); fails on anything else.
struct ReadBack {
  std::string text;
  std::vector<std::size_t> node_sizes;
};

ReadBack read_back(std::string_view doc) {
  ReadBack r;
  bool joins_node = false;
  while (!doc.empty()) {
    joins_node = joins_node && doc.starts_with("<![CDATA[");
    if (doc.starts_with("<![CDATA[")) {
      doc.remove_prefix(9);
      const std::size_t end = doc.find("]]>");
      if (end == std::string_view::npos) {
        ADD_FAILURE() << "unclosed section";
        return r;
      }
      const std::string_view content = doc.substr(0, end);
      EXPECT_TRUE(is_valid_utf8(content)) << "a section ends inside a character";
      r.text += content;
      if (joins_node) {
        r.node_sizes.back() += content.size();
      } else {
        r.node_sizes.push_back(content.size());
      }
      joins_node = true;
      doc.remove_prefix(end + 3);
      continue;
    } else if (doc.starts_with("&#xA;")) {
      r.text += '\n';
      doc.remove_prefix(5);
    } else if (doc.starts_with("&#xD;")) {
      r.text += '\r';
      doc.remove_prefix(5);
    } else if (doc.starts_with("<!---->")) {
      doc.remove_prefix(7);
    } else {
      ADD_FAILURE() << "unexpected text: " << doc.substr(0, 20);
      return r;
    }
  }
  return r;
}

TEST(Cdata, LargeOutputsReadBackInTextNodesOfAtMostOneMebibyte) {
  constexpr std::size_t kMiB = 1024 * 1024;
  // Characters of every length straddle the limit in one of the variants.
  for (const std::string_view character : {"x", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "]]>"}) {
    std::string input;
    while (input.size() < 2 * kMiB + 100) input += character;
    input += "\ntail";
    const ReadBack r = read_back(cdata(input));
    EXPECT_EQ(r.text, input) << character;
    EXPECT_GE(r.node_sizes.size(), 3u) << character;
    for (const std::size_t size : r.node_sizes) EXPECT_LE(size, kMiB) << character;
  }
}

TEST(Cdata, ReadsBackAsTheOutputWithItsLineBreaks) {
  for (const std::string input : {"crlf\r\nlone\rcr\r", "<![CDATA[\nopen", "]]>\n\n]]>\r<?x?>\n",
                                  "\n\r\n\r", "caf\xC3\xA9\n"}) {
    EXPECT_EQ(read_back(cdata(input)).text, input) << input;
  }
}

}  // namespace
