// The chatty suite's bodies without the runner: what the same work costs any
// program that holds each body's output in memory, as a capture does. The
// floor of the chatty rows: 2 threads against 1 here is as close to 0.5× as
// the machine lets a program come, and keeping every output to write it
// after the last body is what --show-output adds to any program.
//
//   bench_plain_chatty THREADS fresh|kept [show]
//
// THREADS 0 takes the processors the program may use. "fresh" runs each
// body on a thread of its own, started and joined by one of THREADS
// threads (a thread per scenario, as the runner's default mode); "kept"
// runs the bodies on the THREADS threads themselves. With "show" every
// body's output is kept and written to standard output at the end, in the
// bodies' order, one write each; without it each output is dropped when its
// body ends.

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr int kBodies = 200;
constexpr int kLines = 5'000;  // of each kind, as bench::chatty_body

// Appends whatever the stream writes to one body's output.
class Sink final : public std::streambuf {
 public:
  explicit Sink(std::string& out) : out_(out) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    out_.append(s, static_cast<std::size_t>(n));
    return n;
  }
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) out_.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }

 private:
  std::string& out_;
};

// The lines bench::chatty_body prints, the printf ones formatted by the C
// library, the others by the C++ library, into memory.
std::string chatty_output() {
  std::string out;
  Sink sink(out);
  std::ostream stream(&sink);
  char line[64];
  for (int i = 0; i < kLines; ++i) {
    const int n = std::snprintf(line, sizeof line, "printf line %d of a chatty scenario\n", i);
    out.append(line, static_cast<std::size_t>(n));
    stream << "cout line " << i << " of a chatty scenario\n";
  }
  return out;
}

int available_processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(std::thread::hardware_concurrency());
}

bool write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(1, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc >= 3 ? argv[2] : "";
  const bool show = argc == 4 && std::string_view(argv[3]) == "show";
  if ((argc != 3 && !show) || (mode != "fresh" && mode != "kept")) {
    std::fprintf(stderr, "usage: %s THREADS fresh|kept [show]\n", argv[0]);
    return 2;
  }
  int threads = std::atoi(argv[1]);
  if (threads <= 0) threads = available_processors();
  std::vector<std::string> kept(show ? kBodies : 0);
  std::atomic<int> next{0};
  std::atomic<std::size_t> bytes{0};
  auto run_body = [&](int body) {
    std::string out = chatty_output();
    bytes.fetch_add(out.size(), std::memory_order_relaxed);
    if (show) kept[static_cast<std::size_t>(body)] = std::move(out);
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (int body; (body = next.fetch_add(1)) < kBodies;) {
        if (mode == "fresh") {
          std::thread([&, body] { run_body(body); }).join();
        } else {
          run_body(body);
        }
      }
    });
  }
  for (std::thread& t : pool) t.join();
  for (const std::string& out : kept)
    if (!write_all(out)) return 1;
  return bytes.load() > 0 ? 0 : 1;
}
