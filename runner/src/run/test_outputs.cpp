/*
 * Ties files named through the environment to a run. The premature-exit mark is a guard object:
 * construction reads its path, `create` makes the file and the destructor removes it. The JSON
 * stream and the warnings file instead wrap the caller's report form in a tee, so that the run's
 * events reach them too. Trouble with the mark or with opening the stream comes back as a status,
 * while a warnings path that cannot be resolved is dropped.
 */
#include "run/test_outputs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "console/console_output.hpp"
#include "process/last_words.hpp"
#include "report/console_sections.hpp"
#include "report/tee.hpp"

namespace scenario {
namespace {

// Standard output's writer over a file of its own, closed with it. The
// file is the run's JSON record: an ending in the middle of the run writes
// its events there too.
class FileOutput final : public FdOutput {
 public:
  explicit FileOutput(int fd) : FdOutput(fd), fd_(fd) { keep_json_record(fd); }
  // The body runs before `fd_` is destroyed, so the record is forgotten before its descriptor can
  // be closed.
  ~FileOutput() override { forget_json_record(); }
  FileOutput(const FileOutput&) = delete;
  FileOutput& operator=(const FileOutput&) = delete;

 private:
  FileDescriptor fd_;  // closed only while it is the runner's
};

// Hears only the still-running notices; a warning never fails the run.
class WarningsFileReport final : public ReportFormatter {
 public:
  explicit WarningsFileReport(ReportPath at) : at_(std::move(at)) {}

  IoStatus on_discovery_begin() override { return std::nullopt; }
  IoStatus on_test_listed(const TestDescriptor&, std::string_view) override { return std::nullopt; }
  IoStatus on_discovery_end(const ListingState&) override { return std::nullopt; }
  IoStatus on_run_begin(std::size_t, std::optional<std::uint64_t>) override { return std::nullopt; }
  IoStatus on_test_begin(const TestDescriptor&) override { return std::nullopt; }
  IoStatus on_test_long_running(const TestDescriptor& desc) override {
    std::string line = long_running_text(desc);
    // Takes off a single trailing newline; the empty check comes first because `back` needs a
    // character.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    append_warning(at_, line);
    return std::nullopt;
  }
  IoStatus on_test_result(const TestDescriptor&, const TestOutcome&, std::optional<Duration>, const CapturedOutput&,
                          const RunState&) override {
    return std::nullopt;
  }
  // True whatever the state, so this form adds no failure of its own.
  IoResult<bool> on_run_end(RunState&) override { return true; }
  IoStatus on_merged_times(double, double) override { return std::nullopt; }
  bool keeps_passing_outputs() const override { return false; }

 private:
  ReportPath at_;
};

}  // namespace

PrematureExitMark::PrematureExitMark(const Environment& env)
    : path_(read_path_setting(env, kPrematureExitFileVar)) {}

PrematureExitMark::~PrematureExitMark() {
  // Nothing is removed unless `create` reached its end. The name is removed relative to the folder
  // descriptor kept since then, and a failed removal is ignored.
  if (created_ && !created_->kernel_link && created_->folder.intact())
    ::unlinkat(created_->folder.get(), created_->name.c_str(), 0);
}

IoStatus PrematureExitMark::create() {
  if (!path_) return std::nullopt;
  IoResult<ReportPath> at = resolve_report_path(*path_);
  if (!at.ok()) return at.error();
  const IoResult<int> fd = open_in_place(at.value(), 0);
  if (!fd.ok()) return fd.error();
  ::close(fd.value());
  // Set last, so that after an earlier error return the destructor has nothing to remove.
  created_ = std::move(at.value());
  return std::nullopt;
}

std::string json_stream_file_name(const std::optional<Shard>& shard) {
  if (!shard) return "scenarios.jsonl";
  // Index 2 gives scenarios.shard-2.jsonl, so shards that share a folder write separate files. A
  // total of 1 still gets a shard name.
  return "scenarios.shard-" + std::to_string(shard->index) + ".jsonl";
}

IoStatus add_json_stream_file(std::unique_ptr<ReportFormatter>& form, const Environment& env,
                              const std::optional<Shard>& shard) {
  const auto dir = read_path_setting(env, kUndeclaredOutputsDirVar);
  if (!dir) return std::nullopt;
  const IoResult<ReportPath> at = resolve_report_path(*dir + "/" + json_stream_file_name(shard));
  if (!at.ok()) return at.error();
  // Truncated so that events left by an earlier run do not mix with this one's.
  const IoResult<int> fd = open_in_place(at.value(), O_TRUNC);
  if (!fd.ok()) return fd.error();
  // Reached only with an open file, so an error leaves `form` as it was. `FileOutput` takes over
  // the descriptor.
  form = make_tee_report(std::move(form), make_json_report(std::make_unique<FileOutput>(fd.value())));
  return std::nullopt;
}

void add_warnings_file(std::unique_ptr<ReportFormatter>& form, const Environment& env) {
  const auto path = read_path_setting(env, kWarningsFileVar);
  if (!path) return;
  IoResult<ReportPath> at = resolve_report_path(*path);
  if (!at.ok()) return;  // a warning never fails the run
  form = make_tee_report(std::move(form), std::make_unique<WarningsFileReport>(std::move(at.value())));
}

}  // namespace scenario
