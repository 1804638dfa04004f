/*
 * Turns environment variables into changes to a run. A shard read here goes to one of two filters,
 * which apply the same remainder rule either to entry numbers or to places in a selection. The
 * JUnit part wraps the caller's form in a tee whose second branch writes to a temporary file, and
 * that file takes its final place only when the run ends. Bad shard values are fatal errors, while
 * file trouble comes back as a status for the caller to handle.
 */
#include "run/sharding.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/fatal.hpp"
#include "core/replacement_file.hpp"
#include "core/report_path.hpp"
#include "process/report_temporary.hpp"
#include "report/tee.hpp"

namespace scenario {
namespace {

// Any parse outcome but a number becomes nullopt, so the caller can word the error with the
// variable's name.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  const auto parsed = parse_u64(text);
  if (const auto* value = std::get_if<std::uint64_t>(&parsed)) return *value;
  return std::nullopt;
}

std::string quoted(std::string_view variable, std::string_view value) {
  return std::string(variable) + " is `" + std::string(value) + "`";
}

// The total must not be 0, which `read_shard` guarantees for the shards it returns. With a total
// of 3 and index 1, numbers 1, 4 and 7 match.
bool in_shard(const Shard& shard, std::uint64_t number) { return number % shard.total == shard.index; }

// A JUnit form whose file replaces the one at its path only when the
// document is complete, which a failed run's document is too.
class ReplacingFileReport final : public ReportFormatter {
 public:
  explicit ReplacingFileReport(std::unique_ptr<ReplacementFile> file)
      : file_(std::move(file)), form_(make_junit_report(std::make_unique<FdOutput>(file_->fd()))) {
    // The registration uses a descriptor taken from `file_`, so the destructor drops it in its
    // body, before the members are destroyed.
    remove_at_abnormal_end(file_->folder_fd(), file_->temporary_name());
  }
  ~ReplacingFileReport() override { forget_report_temporary(); }

  IoStatus on_discovery_begin() override { return form_->on_discovery_begin(); }
  IoStatus on_test_listed(const TestDescriptor& desc, std::string_view kind_word) override {
    return form_->on_test_listed(desc, kind_word);
  }
  IoStatus on_discovery_end(const ListingState& state) override { return form_->on_discovery_end(state); }
  IoStatus on_run_begin(std::size_t count, std::optional<std::uint64_t> seed) override {
    return form_->on_run_begin(count, seed);
  }
  IoStatus on_test_begin(const TestDescriptor& desc) override { return form_->on_test_begin(desc); }
  IoStatus on_test_long_running(const TestDescriptor& desc) override { return form_->on_test_long_running(desc); }
  IoStatus on_test_result(const TestDescriptor& desc, const TestOutcome& outcome, std::optional<Duration> exec_time,
                          const CapturedOutput& output, const RunState& state) override {
    return form_->on_test_result(desc, outcome, exec_time, output, state);
  }
  IoResult<bool> on_run_end(RunState& state) override {
    // The form finishes its document first, since the commit puts the file in place as it stands.
    IoResult<bool> verdict = form_->on_run_end(state);
    // Only an I/O error skips the commit; a verdict of false is still ok and goes on to it.
    if (!verdict.ok()) return verdict;
    IoStatus status = file_->commit();
    forget_report_temporary();
    // A commit error takes the place of the verdict, even of a passing one.
    if (status) return *std::move(status);
    return verdict;
  }
  IoStatus on_merged_times(double total_seconds, double compilation_seconds) override {
    return form_->on_merged_times(total_seconds, compilation_seconds);
  }
  bool keeps_passing_outputs() const override { return form_->keeps_passing_outputs(); }

 private:
  std::unique_ptr<ReplacementFile> file_;  // outlives the form that writes it
  std::unique_ptr<ReportFormatter> form_;
};

}  // namespace

std::optional<Shard> read_shard(const Environment& env) {
  const auto total_text = env(kTotalShardsVar);
  const auto index_text = env(kShardIndexVar);
  // One variable alone leaves the run unsharded, and its value is not even checked.
  if (!total_text || !index_text) return std::nullopt;
  const auto total = parse_number(*total_text);
  if (!total || *total == 0) fatal_error(quoted(kTotalShardsVar, *total_text) + ", should be a positive integer.");
  const auto index = parse_number(*index_text);
  if (!index) fatal_error(quoted(kShardIndexVar, *index_text) + ", should be a non-negative integer.");
  // With a total of 4, indexes 0 to 3 pass; a total of 1 leaves only 0.
  if (*index >= *total)
    fatal_error(quoted(kShardIndexVar, *index_text) + ", should be less than " + std::string(kTotalShardsVar) +
                " (" + std::to_string(*total) + ").");
  return Shard{*index, *total};
}

void keep_shard(const std::optional<Shard>& shard, std::vector<std::pair<TestId, const RegisteredScenario*>>& entries) {
  if (!shard) return;
  // Tests the number the entry carries, not its place in the vector, so a shuffle beforehand does
  // not move it to another shard.
  std::erase_if(entries, [&](const auto& entry) { return !in_shard(*shard, entry.first); });
}

void keep_shard(const std::optional<Shard>& shard, std::vector<RegisteredScenario>& selection) {
  if (!shard) return;
  std::vector<RegisteredScenario> kept;
  // Places count from 0 in the selection as passed in, so the shards cover it without gaps only if
  // each starts from the same order. With a total of 2 and index 1, five entries leave places 1
  // and 3.
  for (std::size_t number = 0; number < selection.size(); ++number)
    if (in_shard(*shard, number)) kept.push_back(std::move(selection[number]));
  selection = std::move(kept);
}

IoStatus touch_shard_status_file(const Environment& env) {
  const auto path = read_path_setting(env, kShardStatusFileVar);
  if (!path) return std::nullopt;
  const IoResult<ReportPath> at = resolve_report_path(*path);
  if (!at.ok()) return at.error();
  const IoResult<int> fd = open_in_place(at.value(), 0);
  if (!fd.ok()) return fd.error();
  // Opening an existing file does not renew its time; null times set it to now.
  const bool renewed = ::futimens(fd.value(), nullptr) == 0;
  // Saved before `close`, which may overwrite errno.
  const int error = errno;
  ::close(fd.value());
  if (!renewed) return IoError::from_errno(error);
  return std::nullopt;
}

IoStatus add_xml_output_file(std::unique_ptr<ReportFormatter>& form, const Environment& env) {
  const auto path = read_path_setting(env, kXmlOutputFileVar);
  if (!path) return std::nullopt;
  // Created before `form` is moved from, so an error leaves the caller's form untouched.
  auto file = ReplacementFile::create(*path);
  if (!file.ok()) return file.error();
  form = make_tee_report(std::move(form), std::make_unique<ReplacingFileReport>(std::move(file.value())));
  return std::nullopt;
}

}  // namespace scenario
