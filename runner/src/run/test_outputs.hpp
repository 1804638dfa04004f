#pragma once
// The rest of what Bazel's test runner asks of a run through the
// environment: a file that stays behind when the run does not end normally,
// the run's JSON event stream among the test's undeclared outputs, and the
// run's notices in its warnings file. Nothing changes when these are unset.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/environment.hpp"
#include "core/io_result.hpp"
#include "core/report_path.hpp"
#include "report/formatter.hpp"
#include "run/sharding.hpp"

namespace scenario {

inline constexpr std::string_view kPrematureExitFileVar = "TEST_PREMATURE_EXIT_FILE";
inline constexpr std::string_view kUndeclaredOutputsDirVar = "TEST_UNDECLARED_OUTPUTS_DIR";

// The file is created when the run starts and removed when the mark goes
// out of scope: a run that returns, passed or failed, or ends by an error
// that unwinds. A process that ends some other way (`_exit`, a crash, a stop
// signal, `exit` from a scenario) leaves it for Bazel to see.
class PrematureExitMark {
 public:
  explicit PrematureExitMark(const Environment& env);
  ~PrematureExitMark();
  PrematureExitMark(const PrematureExitMark&) = delete;
  PrematureExitMark& operator=(const PrematureExitMark&) = delete;

  // Creates the file the variable names, if any.
  IoStatus create();

 private:
  std::optional<std::string> path_;
  std::optional<ReportPath> created_;  // where the file was made
};

// The JSON stream's file in the undeclared outputs folder: scenarios.jsonl,
// or scenarios.shard-INDEX.jsonl for one shard of several.
std::string json_stream_file_name(const std::optional<Shard>& shard);

// When the variable names a folder, replaces `form` by one that also writes
// the run's JSON event stream into that folder, as it happens.
IoStatus add_json_stream_file(std::unique_ptr<ReportFormatter>& form, const Environment& env,
                              const std::optional<Shard>& shard);

// Replaces `form` by one that also notes each still-running notice in the
// warnings file, when the warnings variable names one.
void add_warnings_file(std::unique_ptr<ReportFormatter>& form, const Environment& env);

}  // namespace scenario
