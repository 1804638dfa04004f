#pragma once
// Helpers for the command-line and environment tests: a fake environment that
// records which variables were read, and a capture of a file descriptor.

#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/environment.hpp"

namespace scenario::testing {

class FakeEnvironment {
 public:
  FakeEnvironment() = default;
  FakeEnvironment(std::initializer_list<std::pair<const std::string, std::string>> values) : values_(values) {}

  // Variables live in the returned accessor; reads land in this object.
  Environment accessor() const {
    return [values = values_, reads = reads_](std::string_view name) -> std::optional<std::string> {
      reads->emplace_back(name);
      const auto it = values.find(std::string(name));
      if (it == values.end()) return std::nullopt;
      return it->second;
    };
  }

  const std::vector<std::string>& reads() const { return *reads_; }

 private:
  std::map<std::string, std::string> values_;
  std::shared_ptr<std::vector<std::string>> reads_ = std::make_shared<std::vector<std::string>>();
};

// Redirects a file descriptor into a temporary file until finish().
class FdCapture {
 public:
  explicit FdCapture(int fd) : fd_(fd), file_(std::tmpfile(), &std::fclose) {
    std::fflush(nullptr);
    saved_ = ::dup(fd_);
    ::dup2(::fileno(file_.get()), fd_);
  }
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;
  ~FdCapture() { restore(); }

  std::string finish() {
    restore();
    std::string text;
    std::rewind(file_.get());
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_.get())) > 0) text.append(buffer, n);
    return text;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
  }

  int fd_;
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file_;
  int saved_ = -1;
};

}  // namespace scenario::testing
