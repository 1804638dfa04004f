#pragma once
// The C++ standard stream objects (std::cout, std::cerr, std::clog and their
// wide forms) are one object each for every scenario. Once they are routed,
// what a scenario does to their buffer (rdbuf), their state (setstate,
// clear, a failed write) or their synchronisation with C stdio
// (sync_with_stdio) is kept as that scenario's own (core/routed_stream.hpp):
// the runner defines those member functions of the C++ library itself and
// forwards every other object's calls. Their format (flags, width,
// precision, fill, exception mask, tie) is the object's own; it is put back
// as the run set it whenever a scenario ends with no other scenario running.

namespace scenario {

// Notes the formats in force, once the routing buffers are in place.
void keep_standard_stream_formats();

// Puts back the formats noted, and a good state, on each object whose
// format a scenario changed. Only while no thread of another scenario runs.
void restore_standard_stream_formats();

}  // namespace scenario
