#include "run/name_filter.hpp"

#include <algorithm>

namespace scenario {

NameFilter::NameFilter(const std::vector<std::string>& texts, bool exact) : empty_(texts.empty()), exact_(exact) {
  if (exact_) {
    exact_texts_.reserve(texts.size());
    exact_texts_.insert(texts.begin(), texts.end());
    return;
  }
  matches_every_name_ = std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return t.empty(); });
  if (empty_ || matches_every_name_) return;
  build_trie(std::vector<std::string_view>(texts.begin(), texts.end()));
  link_fallbacks();
}

// A node is a distinct prefix of the sorted texts. Nodes are made in
// breadth-first order: the texts below one node form one run of the sorted
// list, and a node's children, split off that run by their next byte, come
// out contiguous and in byte order. The work is the texts' total length.
void NameFilter::build_trie(std::vector<std::string_view> texts) {
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  struct Span {
    std::size_t first, last, depth;
  };
  std::vector<Span> spans{{0, texts.size(), 0}};  // spans[i]: the texts below nodes_[i]
  nodes_.emplace_back();
  for (std::size_t node = 0; node < spans.size(); ++node) {
    auto [first, last, depth] = spans[node];
    while (first < last && texts[first].size() == depth) {  // a prefix sorts before its extensions
      nodes_[node].ends_text = true;
      ++first;
    }
    nodes_[node].first_edge = static_cast<std::uint32_t>(edges_.size());
    while (first < last) {
      const auto byte = static_cast<unsigned char>(texts[first][depth]);
      std::size_t end = first + 1;
      while (end < last && static_cast<unsigned char>(texts[end][depth]) == byte) ++end;
      edges_.push_back({byte, static_cast<std::uint32_t>(nodes_.size())});
      nodes_.emplace_back();
      spans.push_back({first, end, depth + 1});
      first = end;
    }
    nodes_[node].edge_count = static_cast<std::uint32_t>(edges_.size()) - nodes_[node].first_edge;
  }
  root_edges_.fill(kNone);
  for (std::uint32_t e = 0; e < nodes_[0].edge_count; ++e) root_edges_[edges_[e].byte] = edges_[e].to;
}

// In breadth-first order a node's fallback is shallower than the node, so
// it is settled before the node's children need it.
void NameFilter::link_fallbacks() {
  for (std::uint32_t node = 0; node < nodes_.size(); ++node) {
    const Node& parent = nodes_[node];
    for (std::uint32_t e = parent.first_edge; e < parent.first_edge + parent.edge_count; ++e) {
      const auto [byte, to] = edges_[e];
      std::uint32_t fallback = 0;
      if (node != 0) {
        std::uint32_t f = parent.fallback;
        std::uint32_t next = child(f, byte);
        while (next == kNone && f != 0) {
          f = nodes_[f].fallback;
          next = child(f, byte);
        }
        if (next != kNone) fallback = next;
      }
      nodes_[to].fallback = fallback;
      nodes_[to].ends_text = nodes_[to].ends_text || nodes_[fallback].ends_text;
    }
  }
}

std::uint32_t NameFilter::child(std::uint32_t node, unsigned char byte) const {
  if (node == 0) return root_edges_[byte];
  const Node& n = nodes_[node];
  const Edge* first = edges_.data() + n.first_edge;
  const Edge* last = first + n.edge_count;
  const Edge* e = std::lower_bound(first, last, byte, [](const Edge& edge, unsigned char b) { return edge.byte < b; });
  return e != last && e->byte == byte ? e->to : kNone;
}

std::uint32_t NameFilter::step(std::uint32_t node, unsigned char byte) const {
  for (;;) {
    const std::uint32_t next = child(node, byte);
    if (next != kNone) return next;
    if (node == 0) return 0;
    node = nodes_[node].fallback;
  }
}

bool NameFilter::matches_any(std::string_view name) const {
  if (empty_) return false;
  if (exact_) return exact_texts_.contains(name);
  if (matches_every_name_) return true;
  std::uint32_t node = 0;
  for (const char c : name) {
    node = step(node, static_cast<unsigned char>(c));
    if (nodes_[node].ends_text) return true;
  }
  return false;
}

}  // namespace scenario
