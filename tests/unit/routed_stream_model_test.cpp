// The routed stdout, inside a scenario, against a plain FILE: seeded
// sequences of writes (narrow and wide), flushes, buffering changes,
// orientation, a reopen on a file and a close give the same results and
// deliver the same bytes (fuzz/routed_stream_fuzz.cpp does the same with
// the fuzzer's inputs).

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "core/capture.hpp"
#include "stream_model.hpp"

namespace {

TEST(RoutedStreamModel, SeededSequencesMatchAPlainFile) {
  scenario::install_capture_router();
  scenario::install_c_stream_router();
  // In the working folder, the build's: nothing is left elsewhere if the
  // test is killed.
  const stream_model::Files files(".", "routed_stream_model");
  std::mt19937 random(20261220);
  for (int sequence = 0; sequence < 3000; ++sequence) {
    std::string ops(random() % 120, '\0');
    for (char& c : ops) c = static_cast<char>(random());
    const stream_model::Outcome plain = stream_model::on_plain(ops, files);
    const stream_model::Outcome routed = stream_model::on_routed(ops, files);
    ASSERT_EQ(routed.results, plain.results) << "sequence " << sequence;
    ASSERT_EQ(routed.bytes, plain.bytes) << "sequence " << sequence << ": " << plain.results;
  }
  scenario::restore_c_streams();
}

}  // namespace
