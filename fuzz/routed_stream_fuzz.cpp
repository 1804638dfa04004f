// The routed stdout, inside a scenario, against a plain FILE: the
// operations the input encodes (fuzz/stream_model.hpp) give the same
// results and deliver the same bytes on both.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "core/capture.hpp"
#include "core/scenario_context.hpp"
#include "fuzz_support.hpp"
#include "stream_model.hpp"

namespace {

// The files of one input, in a folder of the process's own, removed at exit.
class Files {
 public:
  Files() {
    char name[] = "/tmp/routed_stream_fuzz_XXXXXX";
    if (::mkdtemp(name)) dir_ = name;
  }
  ~Files() {
    for (const char* file : {"/plain", "/plain-reopened", "/routed-reopened"}) std::remove(path(file).c_str());
    ::rmdir(dir_.c_str());
  }
  std::string path(const char* file) const { return dir_ + file; }

 private:
  std::string dir_;
};

const Files& files() {
  static const Files made;
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace scenario;
  static const bool routed = [] {
    install_capture_router();
    install_c_stream_router();
    return true;
  }();
  (void)routed;
  const std::string ops(reinterpret_cast<const char*>(data), size);

  const std::string first = files().path("/plain");
  const std::string plain_reopened = files().path("/plain-reopened");
  const std::string routed_reopened = files().path("/routed-reopened");
  std::remove(plain_reopened.c_str());
  std::remove(routed_reopened.c_str());

  std::FILE* file = std::fopen(first.c_str(), "w");
  FUZZ_REQUIRE(file != nullptr);
  const stream_model::Trace plain = stream_model::apply(ops, file, plain_reopened);
  if (!plain.closed) std::fclose(file);
  const std::string plain_bytes = stream_model::read_file(first) + "|" + stream_model::read_file(plain_reopened);

  const auto context =
      std::make_shared<ScenarioContext>("fuzz", SourcePosition{"fuzz.cpp", 1, 1}, std::make_shared<CaptureBuffer>());
  set_current_scenario_context(context);
  const stream_model::Trace on_routed = stream_model::apply(ops, stdout, routed_reopened);
  set_current_scenario_context(nullptr);
  const SealedScenario sealed = context->seal();
  const std::string routed_bytes = std::string(sealed.output.view()) + "|" + stream_model::read_file(routed_reopened);

  FUZZ_REQUIRE_EQ(on_routed.results, plain.results);
  FUZZ_REQUIRE_EQ(routed_bytes, plain_bytes);
  return 0;
}
