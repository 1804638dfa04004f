// The runner's own main() with descriptor 1 routed through the runner's pipe
// in the console forms too, as the machine forms route it: the piped twins
// of the bench programs, which measure what that would cost (bench/run's
// console_pipe group). Suites with a main() of their own set the same with
// BENCH_CONSOLE_STDOUT_PIPE (bench/suite/suite_main.cpp).

#include "process/stdout_pipe.hpp"
#include "scenario/declare.hpp"
#include "scenario/entry.hpp"

int main(int argc, char** argv) {
  scenario::set_console_forms_use_stdout_pipe(true);
  scenario::runner_entry(scenario::registered_scenarios(), argc, argv);
  return 0;
}
