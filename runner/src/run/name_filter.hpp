#pragma once
// Name filters and skip texts: whether any of a list of texts matches a
// name, at a cost that grows with the name's length, not with the number of
// texts. Exact texts go into a hash set; texts to find anywhere in a name go
// into one automaton that looks for all of them in a single pass.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace scenario {

class NameFilter {
 public:
  // exact: a text matches a name only when it is the whole name; otherwise
  // when it occurs anywhere in it, byte for byte.
  NameFilter(const std::vector<std::string>& texts, bool exact);

  bool empty() const { return empty_; }
  bool matches_any(std::string_view name) const;

 private:
  struct Edge {
    unsigned char byte;
    std::uint32_t to;
  };
  struct Node {
    std::uint32_t first_edge = 0;  // its edges are edges_[first_edge, first_edge + edge_count)
    std::uint32_t edge_count = 0;
    std::uint32_t fallback = 0;  // the longest proper suffix of this node's text that is a trie node
    bool ends_text = false;      // a text ends here or at a suffix of it
  };

  void build_trie(std::vector<std::string_view> texts);
  void link_fallbacks();
  std::uint32_t child(std::uint32_t node, unsigned char byte) const;  // kNone when absent
  std::uint32_t step(std::uint32_t node, unsigned char byte) const;

  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  bool empty_ = true;
  bool exact_ = false;
  bool matches_every_name_ = false;  // an empty text occurs in every name
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_set<std::string, TextHash, std::equal_to<>> exact_texts_;
  std::vector<Node> nodes_;
  std::vector<Edge> edges_;  // per node, sorted by byte
  std::array<std::uint32_t, 256> root_edges_{};  // the root's children, looked up directly
};

// The filters and skip texts of a run together: whether a name is kept.
class NameSelection {
 public:
  NameSelection(const std::vector<std::string>& filters, const std::vector<std::string>& skip, bool exact)
      : filters_(filters, exact), skip_(skip, exact) {}

  bool keeps(std::string_view name) const {
    if (!filters_.empty() && !filters_.matches_any(name)) return false;
    return skip_.empty() || !skip_.matches_any(name);
  }

 private:
  NameFilter filters_;
  NameFilter skip_;
};

}  // namespace scenario
