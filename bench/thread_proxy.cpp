// The floor for a runner that starts one thread per scenario: creates and
// joins COUNT threads that do nothing but name themselves, with a 2 MiB
// stack, keeping IN_FLIGHT of them alive at a time (joined oldest first).
// With "pretty", each thread also gets the pretty form's text on standard
// output, in the writes that form makes: the heading before the thread
// starts and "ok" with the line feed after it (one worker), or the whole
// line after it (several).
//
//   bench_thread_proxy COUNT IN_FLIGHT [pretty]

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t kStackSize = 2 * 1024 * 1024;

void* name_self(void* arg) {
  char name[16];
  std::snprintf(name, sizeof name, "proxy_%zu", reinterpret_cast<std::size_t>(arg));
  pthread_setname_np(pthread_self(), name);
  return nullptr;
}

pthread_t start_thread(std::size_t index) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackSize);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, &name_self, reinterpret_cast<void*>(index));
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "pthread_create: %s\n", std::strerror(rc));
    std::exit(1);
  }
  return thread;
}

void piece(std::string_view text) {
  if (::write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::exit(1);
}

std::string heading(std::size_t index) { return "test proxy_" + std::to_string(index) + " ... "; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::string_view(argv[3]) == "pretty")) {
    std::fprintf(stderr, "usage: %s COUNT IN_FLIGHT [pretty]\n", argv[0]);
    return 2;
  }
  const std::size_t count = std::stoul(argv[1]);
  const std::size_t in_flight = std::max<std::size_t>(1, std::stoul(argv[2]));
  const bool pretty = argc == 4;
  std::deque<std::pair<pthread_t, std::size_t>> running;
  const auto join_oldest = [&] {
    const auto [thread, index] = running.front();
    running.pop_front();
    pthread_join(thread, nullptr);
    if (!pretty) return;
    piece((in_flight > 1 ? heading(index) : std::string()) + "ok\n");
  };
  for (std::size_t i = 0; i < count; ++i) {
    if (running.size() == in_flight) join_oldest();
    if (pretty && in_flight == 1) piece(heading(i));
    running.emplace_back(start_thread(i), i);
  }
  while (!running.empty()) join_oldest();
  return 0;
}
