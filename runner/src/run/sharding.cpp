#include "run/sharding.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/fatal.hpp"
#include "report/tee.hpp"

namespace scenario {
namespace {

std::optional<std::uint64_t> parse_number(std::string_view text) {
  const auto parsed = parse_u64(text);
  if (const auto* value = std::get_if<std::uint64_t>(&parsed)) return *value;
  return std::nullopt;
}

std::string quoted(std::string_view variable, std::string_view value) {
  return std::string(variable) + " is `" + std::string(value) + "`";
}

bool in_shard(const Shard& shard, std::uint64_t number) { return number % shard.total == shard.index; }

std::optional<std::string> named_file(const Environment& env, std::string_view variable) {
  auto path = env(variable);
  if (path && path->empty()) return std::nullopt;
  return path;
}

IoResult<int> open_for_writing(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
  if (fd < 0) return IoError::from_errno(errno);
  return fd;
}

// An FdOutput that closes its file.
class FileOutput final : public FdOutput {
 public:
  explicit FileOutput(int fd) : FdOutput(fd), fd_(fd) {}
  ~FileOutput() override { ::close(fd_); }
  FileOutput(const FileOutput&) = delete;
  FileOutput& operator=(const FileOutput&) = delete;

 private:
  int fd_;
};

}  // namespace

std::optional<Shard> read_shard(const Environment& env) {
  const auto total_text = env(kTotalShardsVar);
  const auto index_text = env(kShardIndexVar);
  if (!total_text || !index_text) return std::nullopt;
  const auto total = parse_number(*total_text);
  if (!total || *total == 0) fatal_error(quoted(kTotalShardsVar, *total_text) + ", should be a positive integer.");
  const auto index = parse_number(*index_text);
  if (!index) fatal_error(quoted(kShardIndexVar, *index_text) + ", should be a non-negative integer.");
  if (*index >= *total)
    fatal_error(quoted(kShardIndexVar, *index_text) + ", should be less than " + std::string(kTotalShardsVar) +
                " (" + std::to_string(*total) + ").");
  return Shard{*index, *total};
}

void keep_shard(const std::optional<Shard>& shard, std::vector<std::pair<TestId, const RegisteredScenario*>>& entries) {
  if (!shard) return;
  std::erase_if(entries, [&](const auto& entry) { return !in_shard(*shard, entry.first); });
}

void keep_shard(const std::optional<Shard>& shard, std::vector<RegisteredScenario>& selection) {
  if (!shard) return;
  std::vector<RegisteredScenario> kept;
  for (std::size_t number = 0; number < selection.size(); ++number)
    if (in_shard(*shard, number)) kept.push_back(std::move(selection[number]));
  selection = std::move(kept);
}

IoStatus touch_shard_status_file(const Environment& env) {
  const auto path = named_file(env, kShardStatusFileVar);
  if (!path) return std::nullopt;
  const auto fd = open_for_writing(*path, 0);
  if (!fd.ok()) return fd.error();
  const bool renewed = ::futimens(fd.value(), nullptr) == 0;
  const int error = errno;
  ::close(fd.value());
  if (!renewed) return IoError::from_errno(error);
  return std::nullopt;
}

IoStatus add_xml_output_file(std::unique_ptr<ReportFormatter>& form, const Environment& env) {
  const auto path = named_file(env, kXmlOutputFileVar);
  if (!path) return std::nullopt;
  const auto fd = open_for_writing(*path, O_TRUNC);
  if (!fd.ok()) return fd.error();
  form = make_tee_report(std::move(form), make_junit_report(std::make_unique<FileOutput>(fd.value())));
  return std::nullopt;
}

}  // namespace scenario
