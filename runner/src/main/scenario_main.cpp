/*
 * Hands the registered scenarios and the untranslated command line to the runner.
 */
#include "scenario/declare.hpp"
#include "scenario/entry.hpp"

int main(int argc, char** argv) {
  scenario::runner_entry(scenario::registered_scenarios(), argc, argv);
  return 0;
}
