// The routed stdout, inside a scenario, against a plain FILE: seeded
// sequences of writes (narrow and wide), flushes, buffering changes,
// orientation, a reopen on a file and a close give the same results and
// deliver the same bytes (fuzz/routed_stream_fuzz.cpp does the same with
// the fuzzer's inputs).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "core/capture.hpp"
#include "core/scenario_context.hpp"
#include "stream_model.hpp"

namespace {

using namespace scenario;

struct Outcome {
  std::string results;
  std::string bytes;  // before the reopen | after it
};

class ModelFiles {
 public:
  ModelFiles() {
    char name[] = "/tmp/routed_stream_model_XXXXXX";
    if (::mkdtemp(name)) dir_ = name;
  }
  ~ModelFiles() {
    for (const char* file : {"/plain", "/plain-reopened", "/routed-reopened"}) std::remove((dir_ + file).c_str());
    ::rmdir(dir_.c_str());
  }
  std::string path(const char* file) const { return dir_ + file; }

 private:
  std::string dir_;
};

Outcome on_plain(const std::string& ops, const ModelFiles& files) {
  const std::string first = files.path("/plain");
  const std::string reopened = files.path("/plain-reopened");
  std::remove(reopened.c_str());
  std::FILE* file = std::fopen(first.c_str(), "w");
  if (!file) return {"no file", ""};
  const stream_model::Trace trace = stream_model::apply(ops, file, reopened);
  if (!trace.closed) std::fclose(file);
  return {trace.results, stream_model::read_file(first) + "|" + stream_model::read_file(reopened)};
}

Outcome on_routed(const std::string& ops, const ModelFiles& files) {
  const std::string reopened = files.path("/routed-reopened");
  std::remove(reopened.c_str());
  const auto context =
      std::make_shared<ScenarioContext>("model", SourcePosition{"model.cpp", 1, 1}, std::make_shared<CaptureBuffer>());
  set_current_scenario_context(context);
  const stream_model::Trace trace = stream_model::apply(ops, stdout, reopened);
  set_current_scenario_context(nullptr);
  const SealedScenario sealed = context->seal();  // also closes the reopened file
  return {trace.results, std::string(sealed.output.view()) + "|" + stream_model::read_file(reopened)};
}

TEST(RoutedStreamModel, SeededSequencesMatchAPlainFile) {
  install_capture_router();
  install_c_stream_router();
  const ModelFiles files;
  std::mt19937 random(20261220);
  for (int sequence = 0; sequence < 3000; ++sequence) {
    std::string ops(random() % 120, '\0');
    for (char& c : ops) c = static_cast<char>(random());
    const Outcome plain = on_plain(ops, files);
    const Outcome routed = on_routed(ops, files);
    ASSERT_EQ(routed.results, plain.results) << "sequence " << sequence;
    ASSERT_EQ(routed.bytes, plain.bytes) << "sequence " << sequence << ": " << plain.results;
  }
  restore_c_streams();
}

}  // namespace
