/*
 * Turns a failed check into a written report and, where the failure is fatal, into an exception.
 * The report is composed as one string (thread, place, message, then a backtrace or a hint) before
 * the process-wide lock is taken, and goes in one piece to the calling thread's capture or,
 * without one, to descriptor 2. A fatal failure then throws CheckFailure, while any other is
 * handed to note_deferred_failure and the check returns. The message builders further down only
 * produce text and write nothing themselves.
 */
#include "core/failure_report.hpp"

#include <cxxabi.h>
#include <execinfo.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

#include "core/capture.hpp"
#include "core/fd_write.hpp"
#include "core/symbolizer.hpp"
#include "core/thread_identity.hpp"
#include "scenario/check.hpp"
#include "scenario/thread.hpp"

namespace scenario {
namespace {

// The first report without a backtrace takes this by exchange, so of several threads failing at
// once only one prints the hint.
std::atomic<bool> g_backtrace_note_pending{true};

// The static is initialized once even when threads race to the first call. Only an unset variable
// or exactly "0" turns backtraces off; "no" turns them on.
bool backtraces_enabled() {
  static const bool enabled = [] {
    const char* v = std::getenv("SCENARIO_BACKTRACE");
    return v != nullptr && std::string_view(v) != "0";
  }();
  return enabled;
}

}  // namespace

void read_backtrace_setting() { (void)backtraces_enabled(); }

namespace {

// "binary(mangled+0x1f) [0x...]" -> "binary(demangled+0x1f) [0x...]".
std::string demangle_frame(const char* frame) {
  std::string text(frame);
  const auto open = text.find('(');
  const auto plus = text.find('+', open == std::string::npos ? 0 : open);
  // A frame without a symbol, as in "app(+0x1f) [0x...]", has the plus right behind the
  // parenthesis and is returned as it came.
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return text;
  const std::string mangled = text.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                              std::free);
  if (status != 0 || !name) return text;
  // For "app(_Z1fv+0x1f)", open is 3 and plus is 9: "app(" is kept, "f()" goes in, and "+0x1f)"
  // follows.
  return text.substr(0, open + 1) + name.get() + text.substr(plus);
}

// A frame from the debug information: its function (each inlined call
// on a line of its own, under the same number) and file:line; or from the
// symbol table, its function alone. False when neither knows the address.
bool append_named_frame(std::string& out, const std::string& number, std::uintptr_t return_address) {
  char name[1024];
  // If the call is a function's last instruction, the return address already belongs to whatever
  // comes next, and looking it up could name the wrong function.
  const std::uintptr_t pc = return_address - 1;  // the call, not what follows it
  bool any = false;
  visit_source_entries(pc, [&](const SourceEntry& entry) {
    // A nameless entry leaves `any` unset, so that the symbol table is still tried if no entry has
    // a name.
    if (entry.function.empty()) return false;
    out += number;
    out += demangled_name(entry.function, name, sizeof name);
    if (!entry.file.empty()) {
      out += "\n             at ";
      out += entry.file;
      out += ':';
      out += std::to_string(entry.line);
    }
    out += '\n';
    any = true;
    return false;
  });
  if (any) return true;
  const std::string_view symbol = symbol_name(pc, name, sizeof name);
  if (symbol.empty()) return false;
  // A second buffer, because `symbol` may point into `name`.
  char readable[1024];
  out += number;
  out += demangled_name(symbol, readable, sizeof readable);
  out += '\n';
  return true;
}

std::string backtrace_text() {
  void* frames[128];
  const int n = ::backtrace(frames, 128);
  // One malloc'd block holds the pointers and their strings, so a single free releases both. It is
  // null when memory runs out, and frames that have no other name then print as "<unknown>".
  std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames, n), std::free);
  std::string out = "stack backtrace:\n";
  for (int i = 0; i < n; ++i) {
    const std::string number = "  " + std::to_string(i) + ": ";
    if (append_named_frame(out, number, reinterpret_cast<std::uintptr_t>(frames[i]))) continue;
    out += number;
    out += symbols ? demangle_frame(symbols.get()[i]) : std::string("<unknown>");
    out += '\n';
  }
  return out;
}

std::string report_text(std::string_view message, std::string_view place) {
  std::string text = "\nthread '";
  text += current_thread_name();
  text += "' (";
  text += std::to_string(current_os_thread_id());
  text += ") panicked at ";
  text += place;
  text += ":\n";
  text += message;
  text += '\n';
  return text;
}

}  // namespace

std::timed_mutex& failure_report_lock() {
  static auto* lock = new std::timed_mutex;  // outlives every thread
  return *lock;
}

// Builds a new mutex over the old one without destroying it, so no other thread may be using the
// lock at that moment.
void renew_failure_report_lock() noexcept { new (&failure_report_lock()) std::timed_mutex; }

void write_failure_report(std::string_view message, SourcePosition where) {
  try {
    std::string place(where.file);
    place += ':';
    place += std::to_string(where.line);
    place += ':';
    place += std::to_string(where.column);
    write_failure_report_at(message, place);
  } catch (...) {
    // A report that cannot be written is dropped; the failure is raised all the same.
  }
}

void write_failure_report_at(std::string_view message, std::string_view place) {
  try {
    std::string text = report_text(message, place);
    if (backtraces_enabled()) {
      text += backtrace_text();
    } else if (g_backtrace_note_pending.exchange(false)) {
      text += "note: run with `SCENARIO_BACKTRACE=1` environment variable to display a backtrace\n";
    }
    // Taken only once the text is complete: other threads wait for a write, not for a backtrace
    // being resolved.
    std::lock_guard lock(failure_report_lock());
    if (const CaptureHandle capture = current_capture()) {
      capture->append(text);
    } else {
      (void)write_to_fd(2, text);
    }
  } catch (...) {
    // A report that cannot be written is dropped; the failure is raised all the same.
  }
}

// The report comes before the throw, while the failing stack is still there for the backtrace, and
// it stands even if a caller swallows the exception. `message` may be moved only after the report
// has read it.
void raise_failure(std::string message, SourcePosition where) {
  write_failure_report(message, where);
  throw CheckFailure(std::move(message), where);
}

namespace detail {

namespace {
std::string assertion_line(std::string_view claim, CheckMessage message) {
  std::string text = "assertion `";
  text += claim;
  text += "` failed";
  if (message) {
    text += ": ";
    text += *message;
  }
  return text;
}
}  // namespace

// For "==", "1" and "2" without a message: "assertion `left == right` failed", then "  left: 1"
// and " right: 2", padded so that the colons line up.
std::string comparison_message(std::string_view op, const std::string& left, const std::string& right,
                               CheckMessage message) {
  return assertion_line("left " + std::string(op) + " right", message) + "\n  left: " + left + "\n right: " + right;
}

std::string near_message(const std::string& left, const std::string& right, const std::string& tolerance,
                         CheckMessage message) {
  return assertion_line("|left - right| <= tolerance", message) + "\n  left: " + left + "\n right: " + right +
         "\n tolerance: " + tolerance;
}

std::string throw_message(std::string_view claim, std::string_view expression, std::string_view thrown,
                          CheckMessage message) {
  return assertion_line("expression " + std::string(claim), message) + "\n expression: " + std::string(expression) +
         "\n     thrown: " + std::string(thrown);
}

// Call only while an exception is being handled: the bare throw below ends the process otherwise.
// The type is null for an exception from outside C++, which is then named "unknown".
std::string thrown_description() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  std::string name = "unknown";
  if (type != nullptr) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                     std::free);
    name = status == 0 && demangled ? demangled.get() : type->name();
  }
  try {
    throw;
  } catch (const std::exception& e) {
    return name + "(" + quoted_text(e.what()) + ")";
  } catch (...) {
    return name;
  }
}

// Needs an exception being handled, too. Other exceptions are caught again here and the function
// returns, with the caller's handler still holding its own. A forced unwind has to travel on, as
// glibc aborts the process when one is caught and not rethrown.
void rethrow_if_forced_unwind() {
  try {
    throw;
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
  }
}

void fail(CheckSite site, std::string message) {
  // raise_failure does not return, so the moved-from message is not used below.
  if (site.fatal) raise_failure(std::move(message), site.where);
  write_failure_report(message, site.where);
  note_deferred_failure(std::move(message));
}

std::string index_message(std::size_t len, std::size_t index) {
  return "index out of bounds: the len is " + std::to_string(len) + " but the index is " + std::to_string(index);
}

}  // namespace detail
}  // namespace scenario
