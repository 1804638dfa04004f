#pragma once
// The temporary file a report is written under, removed by whatever ends
// the process before the report is committed: a crash, an exit the run
// refuses, a second stop signal, terminate. No destructor runs on those
// paths, so the name is kept here, in fixed memory, for the ending to
// unlink (async-signal-safe).

namespace scenario {

// From now on an ending removes `name` in the folder `folder_fd` (a copy of
// the name is kept; one too long for it is not kept).
void remove_at_abnormal_end(int folder_fd, const char* name) noexcept;

// Committed or removed already: an ending removes nothing.
void forget_report_temporary() noexcept;

// What an ending calls: removes the temporary file if one is kept.
void remove_report_temporary() noexcept;

}  // namespace scenario
