#pragma once
// What a build system's test environment may ask of a run: one shard of the
// selection, a file that shows shards are supported, and a JUnit document in
// a file beside the console report. Nothing changes when these are unset.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/environment.hpp"
#include "core/io_result.hpp"
#include "report/formatter.hpp"

namespace scenario {

inline constexpr std::string_view kTotalShardsVar = "TEST_TOTAL_SHARDS";
inline constexpr std::string_view kShardIndexVar = "TEST_SHARD_INDEX";
inline constexpr std::string_view kShardStatusFileVar = "TEST_SHARD_STATUS_FILE";
inline constexpr std::string_view kXmlOutputFileVar = "XML_OUTPUT_FILE";

struct Shard {
  std::uint64_t index = 0;
  std::uint64_t total = 1;
};

// The shard both variables name; none when either is unset. A value that is
// not a decimal number, a total of 0 or an index not below the total is a
// fatal error.
std::optional<Shard> read_shard(const Environment& env);

// Round robin over the entries' numbers: entry n belongs to shard n % total.
void keep_shard(const std::optional<Shard>& shard, std::vector<std::pair<TestId, const RegisteredScenario*>>& entries);
// The same for a selection, where an entry's number is its place.
void keep_shard(const std::optional<Shard>& shard, std::vector<RegisteredScenario>& selection);

// Creates the status file, or renews its time, when the variable names one.
IoStatus touch_shard_status_file(const Environment& env);

// When the variable names a file, replaces `form` by one that also writes the
// run's JUnit document into that file.
IoStatus add_xml_output_file(std::unique_ptr<ReportFormatter>& form, const Environment& env);

}  // namespace scenario
