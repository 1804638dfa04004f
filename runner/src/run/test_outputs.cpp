#include "run/test_outputs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "console/console_output.hpp"
#include "report/console_sections.hpp"
#include "report/tee.hpp"

namespace scenario {
namespace {

// A scenario may change the working folder: a relative path is taken from
// the folder the run started in.
std::optional<std::string> absolute_path_setting(const Environment& env, std::string_view variable) {
  auto path = read_path_setting(env, variable);
  if (!path || path->front() == '/') return path;
  std::error_code error;
  const auto absolute = std::filesystem::absolute(*path, error);
  if (error) return path;
  return absolute.string();
}

// Standard output's writer over a file of its own, closed with it.
class FileOutput final : public FdOutput {
 public:
  explicit FileOutput(int fd) : FdOutput(fd), fd_(fd) {}
  ~FileOutput() override { ::close(fd_); }
  FileOutput(const FileOutput&) = delete;
  FileOutput& operator=(const FileOutput&) = delete;

 private:
  int fd_;
};

// Hears only the still-running notices; a warning never fails the run.
class WarningsFileReport final : public ReportFormatter {
 public:
  explicit WarningsFileReport(std::string path) : path_(std::move(path)) {}

  IoStatus on_discovery_begin() override { return std::nullopt; }
  IoStatus on_test_listed(const TestDescriptor&, std::string_view) override { return std::nullopt; }
  IoStatus on_discovery_end(const ListingState&) override { return std::nullopt; }
  IoStatus on_run_begin(std::size_t, std::optional<std::uint64_t>) override { return std::nullopt; }
  IoStatus on_test_begin(const TestDescriptor&) override { return std::nullopt; }
  IoStatus on_test_long_running(const TestDescriptor& desc) override {
    std::string line = long_running_text(desc);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    append_warning(path_, line);
    return std::nullopt;
  }
  IoStatus on_test_result(const TestDescriptor&, const TestOutcome&, std::optional<Duration>, const CapturedOutput&,
                          const RunState&) override {
    return std::nullopt;
  }
  IoResult<bool> on_run_end(RunState&) override { return true; }
  IoStatus on_merged_times(double, double) override { return std::nullopt; }

 private:
  std::string path_;
};

}  // namespace

PrematureExitMark::PrematureExitMark(const Environment& env)
    : path_(absolute_path_setting(env, kPrematureExitFileVar)) {}

PrematureExitMark::~PrematureExitMark() {
  if (created_) ::unlink(path_->c_str());
}

IoStatus PrematureExitMark::create() {
  if (!path_) return std::nullopt;
  const int fd = ::open(path_->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return IoError::from_errno(errno);
  ::close(fd);
  created_ = true;
  return std::nullopt;
}

std::string json_stream_file_name(const std::optional<Shard>& shard) {
  if (!shard) return "scenarios.jsonl";
  return "scenarios.shard-" + std::to_string(shard->index) + ".jsonl";
}

IoStatus add_json_stream_file(std::unique_ptr<ReportFormatter>& form, const Environment& env,
                              const std::optional<Shard>& shard) {
  const auto dir = read_path_setting(env, kUndeclaredOutputsDirVar);
  if (!dir) return std::nullopt;
  const std::string path = *dir + "/" + json_stream_file_name(shard);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return IoError::from_errno(errno);
  form = make_tee_report(std::move(form), make_json_report(std::make_unique<FileOutput>(fd)));
  return std::nullopt;
}

void add_warnings_file(std::unique_ptr<ReportFormatter>& form, const Environment& env) {
  auto path = absolute_path_setting(env, kWarningsFileVar);
  if (!path) return;
  form = make_tee_report(std::move(form), std::make_unique<WarningsFileReport>(std::move(*path)));
}

}  // namespace scenario
