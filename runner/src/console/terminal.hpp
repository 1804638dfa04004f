#pragma once

namespace scenario {

// Whether standard output is an interactive terminal.
bool stdout_is_terminal();

}  // namespace scenario
