#include "core/capture.hpp"
#include "core/fd_write.hpp"

#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <streambuf>

namespace scenario {
namespace {

thread_local CaptureHandle t_capture;

class CaptureRouter final : public std::streambuf {
 public:
  explicit CaptureRouter(int fd) : fd_(fd) {}

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const std::string_view bytes(s, static_cast<std::size_t>(n));
    if (t_capture) {
      t_capture->append(bytes);
      return n;
    }
    const IoStatus status = fd_ == 1 ? write_to_stdout(bytes) : write_to_fd(fd_, bytes);
    return status ? 0 : n;
  }

 private:
  int fd_;
};

}  // namespace

CaptureHandle current_capture() { return t_capture; }
void set_current_capture(CaptureHandle capture) { t_capture = std::move(capture); }

void install_capture_router() {
  static const bool installed = [] {
    // Never destroyed: threads a scenario left running may still print
    // while the process ends.
    auto* out = new CaptureRouter(1);
    auto* err = new CaptureRouter(2);
    std::cout.flush();
    std::cerr.flush();
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    std::clog.rdbuf(err);
    return true;
  }();
  (void)installed;
}

}  // namespace scenario
