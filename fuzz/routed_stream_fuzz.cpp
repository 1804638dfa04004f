// The routed stdout, inside a scenario, against a plain FILE: the
// operations the input encodes (fuzz/stream_model.hpp) give the same
// results and deliver the same bytes on both.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "core/capture.hpp"
#include "fuzz_support.hpp"
#include "stream_model.hpp"

namespace {

// Removed at exit.
const stream_model::Files& files() {
  static const stream_model::Files made("/tmp", "routed_stream_fuzz");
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

  const stream_model::Outcome plain = stream_model::on_plain(ops, files());
  const stream_model::Outcome routed_outcome = stream_model::on_routed(ops, files());
  FUZZ_REQUIRE_EQ(routed_outcome.results, plain.results);
  FUZZ_REQUIRE_EQ(routed_outcome.bytes, plain.bytes);
  return 0;
}
