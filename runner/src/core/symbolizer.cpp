/*
 * Turns code addresses into functions, files and lines through libbacktrace where it is built in,
 * and walks the calling thread's stack. Preparation runs once, noting the executable's code ranges
 * and creating the libbacktrace state; the lookups start it themselves and then run one at a time.
 * An address goes through visit_source_entries to on_entry, which hands each usable entry to the
 * caller's function until that returns true. fault_site_text joins the stack walk and this search
 * into one line of text. Failures come back as false or an empty view.
 */
#include "core/symbolizer.hpp"

#include <cxxabi.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "text/function_name.hpp"

#if SCENARIO_HAVE_LIBBACKTRACE
#include <backtrace.h>
#endif

namespace scenario {
namespace {

// The main executable's loaded segments with code, found once.
struct ProgramCode {
  // Segments beyond the eighth are not noted, and addresses in them count as outside the program.
  static constexpr int kMaxRanges = 8;
  std::uintptr_t begin[kMaxRanges]{};
  std::uintptr_t end[kMaxRanges]{};
  int ranges = 0;

  bool contains(std::uintptr_t pc) const noexcept {
    for (int i = 0; i < ranges; ++i)
      if (pc >= begin[i] && pc < end[i]) return true;
    return false;
  }
};

ProgramCode g_program;
std::atomic<bool> g_prepared{false};

int note_program_code(dl_phdr_info* info, std::size_t, void*) {
  // The first object listed is the main executable.
  for (int i = 0; i < info->dlpi_phnum && g_program.ranges < ProgramCode::kMaxRanges; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X)) continue;
    // Program headers hold addresses as linked, and dlpi_addr is the offset they were loaded at:
    // 0x1000 loaded at 0x555555554000 begins at 0x555555555000. The end is exclusive.
    g_program.begin[g_program.ranges] = info->dlpi_addr + segment.p_vaddr;
    g_program.end[g_program.ranges] = info->dlpi_addr + segment.p_vaddr + segment.p_memsz;
    ++g_program.ranges;
  }
  // A non-zero return ends dl_iterate_phdr's walk, so the shared libraries listed later are not
  // noted.
  return 1;
}

bool system_file(std::string_view file) noexcept { return file.starts_with("/usr/"); }

#if SCENARIO_HAVE_LIBBACKTRACE
// Null until prepared, and still null if libbacktrace could not create its state; lookups then
// find nothing.
std::atomic<backtrace_state*> g_state{nullptr};

// One lookup at a time. libbacktrace is safe for threads by atomics of its
// own, which a thread sanitizer does not see; and lookups are rare. Waits a
// few seconds at most, with sleeps a signal handler may make: the holder may
// be the very thread that crashed inside a lookup.
std::atomic_flag g_lookup_busy = ATOMIC_FLAG_INIT;

class LookupLock {
 public:
  LookupLock() noexcept {
    // One millisecond, so 5000 attempts come to about five seconds. After that the lock stays
    // unheld, and callers must test it before they look anything up.
    constexpr timespec kPause{0, 1'000'000};
    for (int attempt = 0; attempt < 5000; ++attempt) {
      if (!g_lookup_busy.test_and_set(std::memory_order_acquire)) {
        held_ = true;
        return;
      }
      ::nanosleep(&kPause, nullptr);
    }
  }
  ~LookupLock() {
    // A lock that gave up must leave the flag alone: it still belongs to the thread inside the
    // lookup.
    if (held_) g_lookup_busy.clear(std::memory_order_release);
  }
  LookupLock(const LookupLock&) = delete;
  LookupLock& operator=(const LookupLock&) = delete;
  explicit operator bool() const noexcept { return held_; }

 private:
  bool held_ = false;
};

// Errors are dropped here; the caller learns of them by the result staying empty.
void ignore_error(void*, const char*, int) {}

struct Visit {
  FunctionRef<bool(const SourceEntry&)>* each;
  bool any = false;
};

// libbacktrace puts the compilation's folder before a file name that is
// absolute already ("/build//src/a.cpp" for /src/a.cpp, from clang's line
// tables): the absolute name is the file.
std::string_view file_name(const char* file) noexcept {
  if (file == nullptr) return {};
  const std::string_view name(file);
  // For "/build//src/a.cpp" the last double slash is at 6, and the name kept starts at 7, its
  // second slash.
  const std::size_t doubled = name.rfind("//");
  return doubled == std::string_view::npos ? name : name.substr(doubled + 1);
}

// libbacktrace calls this for each function inlined at the address, innermost first, then for the
// function that contains them. A non-zero return stops it.
int on_entry(void* data, std::uintptr_t, const char* file, int line, const char* function) {
  auto& visit = *static_cast<Visit*>(data);
  // An address without debug information is reported with both names null. Skipping it keeps `any`
  // false.
  if (file == nullptr && function == nullptr) return 0;
  visit.any = true;
  const SourceEntry entry{function ? function : "", file_name(file), file ? line : 0};
  return (*visit.each)(entry) ? 1 : 0;
}

struct Symbol {
  char* buffer;
  std::size_t size;
  std::size_t length = 0;
};

void on_symbol(void* data, std::uintptr_t, const char* name, std::uintptr_t, std::uintptr_t) {
  auto& symbol = *static_cast<Symbol*>(data);
  if (name == nullptr || symbol.size == 0) return;
  // A longer name is cut to leave room for the terminator: a buffer of 8 takes 7 characters. The
  // test for size 0 above keeps the subtraction from wrapping round.
  symbol.length = std::min(std::strlen(name), symbol.size - 1);
  std::memcpy(symbol.buffer, name, symbol.length);
  symbol.buffer[symbol.length] = '\0';
}
#endif

}  // namespace

bool symbolizer_available() noexcept {
#if SCENARIO_HAVE_LIBBACKTRACE
  return true;
#else
  return false;
#endif
}

void prepare_symbolizer() noexcept {
  if (g_prepared.load(std::memory_order_acquire)) return;
  static std::atomic<bool> started{false};
  // The exchange picks one thread to prepare. The others wait below, since the ranges are plain
  // fields and must be complete before they are read.
  if (started.exchange(true)) {
    while (!g_prepared.load(std::memory_order_acquire)) {
    }
    return;
  }
  dl_iterate_phdr(&note_program_code, nullptr);
#if SCENARIO_HAVE_LIBBACKTRACE
  // Only the state: the debug information is read at the first lookup.
  g_state.store(backtrace_create_state(nullptr, 1, &ignore_error, nullptr), std::memory_order_release);
#endif
  // Stored last: whoever reads true with acquire also sees the finished ranges and state.
  g_prepared.store(true, std::memory_order_release);
}

// Returns whether an entry was reported, not whether `each` accepted one. `each` runs with the
// lookup lock held, so it must not start another lookup: that would wait out every attempt and
// find nothing.
bool visit_source_entries(std::uintptr_t pc, FunctionRef<bool(const SourceEntry&)> each) noexcept {
#if SCENARIO_HAVE_LIBBACKTRACE
  prepare_symbolizer();
  backtrace_state* state = g_state.load(std::memory_order_acquire);
  if (state == nullptr) return false;
  const LookupLock lock;
  if (!lock) return false;
  Visit visit{&each};
  backtrace_pcinfo(state, pc, &on_entry, &ignore_error, &visit);
  return visit.any;
#else
  (void)pc;
  (void)each;
  return false;
#endif
}

// The view points into the caller's buffer and lives no longer than it. When no name is found the
// buffer is left unwritten, so use the view's length.
std::string_view symbol_name(std::uintptr_t pc, char* buffer, std::size_t size) noexcept {
#if SCENARIO_HAVE_LIBBACKTRACE
  prepare_symbolizer();
  backtrace_state* state = g_state.load(std::memory_order_acquire);
  if (state == nullptr) return {};
  const LookupLock lock;
  if (!lock) return {};
  Symbol symbol{buffer, size};
  backtrace_syminfo(state, pc, &on_symbol, &ignore_error, &symbol);
  return {buffer, symbol.length};
#else
  (void)pc;
  (void)buffer;
  (void)size;
  return {};
#endif
}

namespace {

// pread may return fewer bytes than asked, hence the loop. The file ending early counts as
// failure.
bool read_at(int fd, void* into, std::size_t size, off_t at) noexcept {
  auto* bytes = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t n = ::pread(fd, bytes, size, at);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
    at += n;
  }
  return true;
}

// Whether the executable file names a line table of its own: one inside it,
// or a separate debug file it links to (by name, or by build id where the
// system keeps them). An answer of "no" spares a lookup that would find no
// line and yet read the debug information of every loaded library first.
bool executable_names_a_line_table() noexcept {
  const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  // Here and below, doubt is answered with true: a needless lookup costs only time, while a wrong
  // "no" would lose the source lines.
  if (fd < 0) return true;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  ElfW(Ehdr) header;
  // The index test also catches a file without section headers, where e_shnum is 0.
  if (!read_at(fd, &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_shentsize != sizeof(ElfW(Shdr)) || header.e_shstrndx >= header.e_shnum)
    return true;
  ElfW(Shdr) names;
  if (!read_at(fd, &names, sizeof names, static_cast<off_t>(header.e_shoff + header.e_shstrndx * sizeof names)))
    return true;
  for (unsigned i = 0; i < header.e_shnum; ++i) {
    ElfW(Shdr) section;
    char name[24] = {};
    if (!read_at(fd, &section, sizeof section, static_cast<off_t>(header.e_shoff + i * sizeof section)) ||
        section.sh_name >= names.sh_size)
      return true;
    // At most 23 bytes are read, so the zeroed array stays terminated. The names compared below
    // are all shorter, so a cut name cannot match one by mistake.
    const std::size_t room = std::min<std::size_t>(sizeof name - 1, names.sh_size - section.sh_name);
    if (!read_at(fd, name, room, static_cast<off_t>(names.sh_offset + section.sh_name))) return true;
    const std::string_view section_name(name);
    if (section_name == ".debug_line" || section_name == ".zdebug_line" || section_name == ".gnu_debuglink" ||
        section_name == ".gnu_debugaltlink")
      return true;
    // The upper bound is the size of `note`; the lower one leaves at least one byte of id after
    // the 16 bytes of header and name.
    if (section_name == ".note.gnu.build-id" && section.sh_size > 16 && section.sh_size <= 64) {
      // The note's header (name and descriptor sizes, type, "GNU\0"), then the id.
      unsigned char note[64];
      if (!read_at(fd, note, section.sh_size, static_cast<off_t>(section.sh_offset))) return true;
      // A 20-byte id makes a section of 36 bytes, and both sides give 20. The minimum keeps a
      // wrong size field from reading past the section.
      const std::size_t id_size = std::min<std::size_t>(note[4] | note[5] << 8, section.sh_size - 16);
      if (id_size < 2) continue;
      char path[64 + 2 * 64] = "/usr/lib/debug/.build-id/";
      std::size_t used = std::strlen(path);
      constexpr char kHex[] = "0123456789abcdef";
      for (std::size_t b = 0; b < id_size; ++b) {
        path[used++] = kHex[note[16 + b] >> 4];
        path[used++] = kHex[note[16 + b] & 15];
        // The first byte names a folder and the rest the file: ab cd ef becomes "ab/cdef.debug".
        // This is why an id under two bytes is passed over.
        if (b == 0) path[used++] = '/';
      }
      std::memcpy(path + used, ".debug", sizeof ".debug");
      if (::access(path, F_OK) == 0) return true;
    }
  }
  return false;
}

}  // namespace

bool program_may_have_line_table() noexcept {
  // 0: not yet known; 1: it may; 2: it has none.
  static std::atomic<int> known{0};
  int answer = known.load(std::memory_order_acquire);
  if (answer == 0) {
    // Threads arriving together may each read the file; that only repeats the work.
    answer = executable_names_a_line_table() ? 1 : 2;
    known.store(answer, std::memory_order_release);
  }
  return answer == 1;
}

namespace {
struct Frames {
  void** out;
  int max;
  int count = 0;
  bool skipped_self = false;
};

_Unwind_Reason_Code note_frame(_Unwind_Context* context, void* data) {
  auto& frames = *static_cast<Frames*>(data);
  if (!frames.skipped_self) {  // stack_frames itself
    frames.skipped_self = true;
    return _URC_NO_REASON;
  }
  // Any code but _URC_NO_REASON ends the walk, so a full array stops it.
  if (frames.count == frames.max) return _URC_END_OF_STACK;
  frames.out[frames.count++] = reinterpret_cast<void*>(_Unwind_GetIP(context));
  return _URC_NO_REASON;
}
}  // namespace

int stack_frames(void** out, int max) noexcept {
  Frames frames{out, max};
  _Unwind_Backtrace(&note_frame, &frames);
  return frames.count;
}

bool in_program_code(std::uintptr_t pc) noexcept {
  prepare_symbolizer();
  return g_program.contains(pc);
}

// `first_is_exact` says that pcs[0] is the interrupted instruction itself and not a return
// address. `found` is called at most once, during the lookup, so it must not start another.
bool first_program_source(const void* const* pcs, int count, bool first_is_exact,
                          FunctionRef<void(const SourceEntry&)> found) noexcept {
  prepare_symbolizer();
  for (int i = 0; i < count; ++i) {
    auto pc = reinterpret_cast<std::uintptr_t>(pcs[i]);
    if (pc == 0 || !g_program.contains(pc)) continue;
    // A return address points past its call, which may already be the
    // next line's code.
    if (i > 0 || !first_is_exact) --pc;
    bool done = false;
    visit_source_entries(pc, [&](const SourceEntry& entry) {
      // Returning false moves on to the enclosing function: for library code inlined from
      // /usr/include, the program's line that used it is found.
      if (entry.file.empty() || entry.line <= 0 || system_file(entry.file)) return false;
      found(entry);
      done = true;
      return true;
    });
    if (done) return true;
  }
  return false;
}

std::string_view demangled_name(std::string_view mangled, char* buffer, std::size_t size) noexcept {
  if (size == 0) return {};
  const std::size_t n = std::min(mangled.size(), size - 1);
  // __cxa_demangle needs a terminated string, which a view need not be. The copy is also the
  // answer when demangling fails.
  std::memcpy(buffer, mangled.data(), n);
  buffer[n] = '\0';
  // Without this test a plain function named "i" would come back as "int", since the demangler
  // also reads type codes.
  if (!mangled.starts_with("_Z")) return {buffer, n};
  int status = 0;
  char* name = abi::__cxa_demangle(buffer, nullptr, nullptr, &status);
  if (status != 0 || name == nullptr) return {buffer, n};
  const std::size_t length = std::min(std::strlen(name), size - 1);
  std::memcpy(buffer, name, length);
  buffer[length] = '\0';
  std::free(name);
  return {buffer, length};
}

// Writes text such as "run at /src/a.cpp:12", cut to fit and terminated. It must run on the
// interrupted thread, inside the handler, because it walks the current stack to find the fault.
std::string_view fault_site_text(const void* ucontext, char* buffer, std::size_t size) noexcept {
  if (ucontext == nullptr || size == 0) return {};
  const auto* context = static_cast<const ucontext_t*>(ucontext);
#if defined(__x86_64__)
  const auto fault = static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  const auto fault = static_cast<std::uintptr_t>(context->uc_mcontext.pc);
#else
  (void)context;
  return {};
#endif
  // The handler's own frames come first, then the interrupted one.
  void* frames[64];
  const int n = stack_frames(frames, 64);
  int from = 0;
  while (from < n && reinterpret_cast<std::uintptr_t>(frames[from]) != fault) ++from;
  // If the walk did not reach the fault within 64 frames, the fault address alone is looked up,
  // without its callers.
  void* only_fault[1] = {reinterpret_cast<void*>(fault)};
  const void* const* pcs = from < n ? frames + from : only_fault;
  const int count = from < n ? n - from : 1;
  std::string_view text;
  first_program_source(pcs, count, true, [&](const SourceEntry& entry) {
    char name[512];
    std::string_view function = function_name_of(entry.function, name, sizeof name);
    if (function.empty()) function = entry.function;
    std::size_t used = 0;
    const auto put = [&](std::string_view part) {
      // One byte is kept for the terminator, so `used` never passes size - 1 and later parts
      // simply add nothing.
      const std::size_t fits = std::min(part.size(), size - 1 - used);
      std::memcpy(buffer + used, part.data(), fits);
      used += fits;
    };
    if (!function.empty()) {
      put(function);
      put(" ");
    }
    put("at ");
    put(entry.file);
    put(":");
    char digits[16];
    std::size_t d = sizeof digits;
    for (auto line = static_cast<unsigned>(entry.line); d > 0 && (line != 0 || d == sizeof digits); line /= 10)
      digits[--d] = static_cast<char>('0' + line % 10);
    put(std::string_view(digits + d, sizeof digits - d));
    buffer[used] = '\0';
    text = {buffer, used};
  });
  return text;
}

}  // namespace scenario
