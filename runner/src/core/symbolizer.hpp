#pragma once
// Function names and source lines of code addresses, read from the
// program's debug information by the toolchain's libbacktrace where the
// runner was built with it; without it nothing is known (available() is
// false) and callers keep the forms they had. Nothing here allocates on
// the C++ heap or takes a lock, so a crash handler may use it once
// prepare_symbolizer() has run.

#include <cstdint>
#include <string_view>

#include "text/function_ref.hpp"

namespace scenario {

// One source entry of an address: the function and, where the debug
// information has them, its file and line. An inlined call gives several
// entries for one address, innermost first. The views last for the call
// they are handed to.
struct SourceEntry {
  std::string_view function;  // mangled as the debug information holds it; may be empty
  std::string_view file;      // empty when unknown
  int line = 0;
};

bool symbolizer_available() noexcept;

// Sets up what the lookups need (once; later calls do nothing), so that a
// signal handler finds it made.
void prepare_symbolizer() noexcept;

// Hands `each` the source entries of the code at `pc`, innermost first,
// until it returns true. Returns whether any entry was found.
bool visit_source_entries(std::uintptr_t pc, FunctionRef<bool(const SourceEntry&)> each) noexcept;

// The name of the symbol that holds `pc` (from the symbol table; mangled),
// empty when there is none.
std::string_view symbol_name(std::uintptr_t pc, char* buffer, std::size_t size) noexcept;

// The return addresses of the calling thread's stack, innermost first (the
// caller of this function first), at most `max`; returns how many. Walks
// with the C++ runtime's own unwinder, which the program has loaded
// already: nothing is loaded on the first call, so a signal handler may
// call it.
int stack_frames(void** out, int max) noexcept;

// False when the main executable has no line table (built without -g, and
// no separate debug file for it): a source lookup there would find no line.
// Reads the file's section headers once; not for signal handlers.
bool program_may_have_line_table() noexcept;

// Whether `pc` lies in the main executable's code.
bool in_program_code(std::uintptr_t pc) noexcept;

// The first place among `pcs` (outermost last) that lies in the program's
// own code (the main executable, not a shared library) and in a source file
// that is not the system's (under /usr/): a frame inlined from a standard
// header gives way to the function it was inlined into. pcs[0] is taken as
// the address of an instruction when `first_is_exact`, every other as a
// return address. `found` gets the entry; returns whether there was one.
bool first_program_source(const void* const* pcs, int count, bool first_is_exact,
                          FunctionRef<void(const SourceEntry&)> found) noexcept;

// Writes the demangled form of `mangled` into `buffer` (cut to fit) and
// returns it; `mangled` itself when it is no mangled name. Uses the C++
// runtime's demangler, which allocates: not for signal handlers.
std::string_view demangled_name(std::string_view mangled, char* buffer, std::size_t size) noexcept;

}  // namespace scenario

namespace scenario {

// For a crash handler: "FUNCTION at FILE:LINE" of the faulting frame, the
// first frame from the interrupted instruction outward that has source
// information in the program (so a fault inside the C library names the
// program's call of it), written into `buffer`; empty when none is known.
// `ucontext` is the handler's third argument.
std::string_view fault_site_text(const void* ucontext, char* buffer, std::size_t size) noexcept;

}  // namespace scenario
