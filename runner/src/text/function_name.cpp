#include "text/function_name.hpp"

#include <cstring>

namespace scenario {
namespace {

class NameWriter {
 public:
  NameWriter(char* buffer, std::size_t size) noexcept : buffer_(buffer), size_(size) {}

  void put(std::string_view text) noexcept {
    for (const char c : text)
      if (used_ + 1 < size_) buffer_[used_++] = c;
  }
  std::string_view finish() noexcept {
    if (size_ == 0) return {};
    buffer_[used_] = '\0';
    return {buffer_, used_};
  }

 private:
  char* buffer_;
  std::size_t size_;
  std::size_t used_ = 0;
};

class Reader {
 public:
  explicit Reader(std::string_view text) noexcept : text_(text) {}

  bool at_end() const noexcept { return at_ == text_.size(); }
  char peek() const noexcept { return at_end() ? '\0' : text_[at_]; }
  bool take(char c) noexcept {
    if (peek() != c) return false;
    ++at_;
    return true;
  }
  bool take(std::string_view s) noexcept {
    if (text_.substr(at_).substr(0, s.size()) != s) return false;
    at_ += s.size();
    return true;
  }

  // <source-name> ::= <length> <identifier>
  bool source_name(std::string_view& name) noexcept {
    std::size_t length = 0;
    if (peek() < '1' || peek() > '9') return false;
    while (peek() >= '0' && peek() <= '9') {
      length = length * 10 + static_cast<std::size_t>(text_[at_++] - '0');
      if (length > text_.size()) return false;
    }
    if (text_.size() - at_ < length) return false;
    name = text_.substr(at_, length);
    at_ += length;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// An anonymous namespace: "_GLOBAL_", one of '.', '_' or '$' (the
// assembler's choice), then 'N'.
bool anonymous_namespace(std::string_view name) noexcept {
  return name.size() >= 10 && name.starts_with("_GLOBAL_") && (name[8] == '.' || name[8] == '_' || name[8] == '$') &&
         name[9] == 'N';
}

// One component of a name; ctor and dtor repeat the enclosing one.
bool component(Reader& in, std::string_view last, NameWriter& out, std::string_view& name, bool first) noexcept {
  (void)in.take('L');  // internal linkage
  if (!first) out.put("::");
  if (in.peek() == 'C' || in.peek() == 'D') {
    const bool destructor = in.peek() == 'D';
    if (last.empty() || !(in.take("C1") || in.take("C2") || in.take("C3") || in.take("D0") || in.take("D1") ||
                          in.take("D2")))
      return false;
    if (destructor) out.put("~");
    out.put(last);
    name = last;
    return true;
  }
  if (!in.source_name(name)) return false;
  if (anonymous_namespace(name)) name = "(anonymous namespace)";
  out.put(name);
  return true;
}

// <name> of an encoding; leaves the reader at its parameter types.
bool name(Reader& in, NameWriter& out, int depth) noexcept {
  if (depth > 4) return false;
  std::string_view last;
  if (in.take('N')) {
    while (in.take('r') || in.take('V') || in.take('K')) {
    }
    (void)(in.take('R') || in.take('O'));
    bool first = true;
    if (in.take("St")) {
      out.put("std");
      first = false;
    }
    while (!in.take('E')) {
      if (in.at_end() || !component(in, last, out, last, first)) return false;
      first = false;
    }
    return true;
  }
  if (in.take('Z')) {
    // A local name: the function it stands in, which takes no parameters
    // here, then the entity.
    if (!name(in, out, depth + 1)) return false;
    const bool no_parameters = in.take('v');
    if (!in.take('E')) return false;
    if (no_parameters) out.put("()");
    return component(in, {}, out, last, false);
  }
  if (in.take("St")) {
    out.put("std::");
    return component(in, {}, out, last, true);
  }
  return component(in, {}, out, last, true);
}

}  // namespace

std::string_view function_name_of(std::string_view mangled, char* buffer, std::size_t size) noexcept {
  Reader in(mangled);
  NameWriter out(buffer, size);
  if (size == 0 || !in.take("_Z") || !name(in, out, 0)) return {};
  // What may follow the name: parameter types, or a clone suffix such as
  // ".cold"; a template argument list is not read.
  if (in.peek() == 'I') return {};
  return out.finish();
}

}  // namespace scenario
