// main() of a generated suite: builds the registry from the generated tables
// at start-up and hands it to the runner, as a program with scenarios built
// at run time does.

#include <string>
#include <vector>

#include "scenario/entry.hpp"
#include "suite_table.hpp"
#ifdef BENCH_CONSOLE_STDOUT_PIPE
#include "process/stdout_pipe.hpp"
#endif

namespace {

scenario::RegisteredScenario registered(const bench::SuitePart& part, std::size_t index) {
  scenario::RegisteredScenario s;
  s.desc.name = part.names.substr(index * part.name_size, part.name_size);
  s.desc.source_path = part.file;
  s.desc.start_line = s.desc.end_line = part.first_line + static_cast<std::uint32_t>(index);
  s.desc.start_col = 22;  // the functions read "scenario::TestResult {name}() ..."
  s.desc.end_col = s.desc.start_col + static_cast<std::uint32_t>(part.name_size);
  s.desc.test_type = scenario::TestKind::Integration;
  s.entry = {scenario::EntryKind::Test, part.bodies[index], {}};
  return s;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef BENCH_CONSOLE_STDOUT_PIPE
  // The piped twin (bench/console_pipe_main.cpp says why).
  scenario::set_console_forms_use_stdout_pipe(true);
#endif
  std::size_t count = 0;
  for (const bench::SuitePart& part : bench::suite_parts()) count += part.bodies.size();
  std::vector<scenario::RegisteredScenario> scenarios;
  scenarios.reserve(count);
  for (const bench::SuitePart& part : bench::suite_parts())
    for (std::size_t i = 0; i < part.bodies.size(); ++i) scenarios.push_back(registered(part, i));
  scenario::runner_main(std::vector<std::string>(argv, argv + argc), std::move(scenarios));
  return 0;
}
