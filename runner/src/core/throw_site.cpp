#include "core/throw_site.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <typeinfo>

#include "core/scenario_context.hpp"
#include "core/symbolizer.hpp"

namespace scenario {
namespace {

// The last throw on this thread while it worked for a scenario. Trivially
// destructible, so it registers no thread-exit work.
struct ThrowRecord {
  static constexpr int kFrames = 8;
  const void* object = nullptr;
  const std::type_info* type = nullptr;
  int frames = 0;
  void* pcs[kFrames];
};

thread_local ThrowRecord t_last_throw;

// The type as the compiler declares it itself (<cxxabi.h> says
// std::type_info*, which this file therefore does not include).
using CxaThrow = void (*)(void*, void*, void (*)(void*));

// The thrown object of the exception being handled: in the C++ runtime's
// exception_ptr, the one pointer it holds.
const void* current_exception_object() {
  static_assert(sizeof(std::exception_ptr) == sizeof(void*));
  const std::exception_ptr current = std::current_exception();
  const void* object = nullptr;
  std::memcpy(&object, &current, sizeof object);
  return object;
}

}  // namespace

std::optional<ThrowSite> throw_site_of_current_exception(const std::type_info* type) {
  ThrowRecord& record = t_last_throw;
  // The object and its type: an object freed after its catch may give its
  // memory to a later exception thrown elsewhere.
  if (record.object == nullptr || record.object != current_exception_object() || record.type != type)
    return std::nullopt;
  record.object = nullptr;  // used once
  std::optional<ThrowSite> site;
  if (!program_may_have_line_table()) return site;
  first_program_source(record.pcs, record.frames, false, [&](const SourceEntry& entry) {
    site = ThrowSite{std::string(entry.file), entry.line};
  });
  return site;
}

}  // namespace scenario

// Every throw of the program goes through here, and on to the C++
// runtime's own __cxa_throw (or a sanitizer's, which then calls it), found
// as the next definition. Weak, so that a program that links the C++
// runtime statically keeps the runtime's alone (and reports at the
// scenario's position).
extern "C" __attribute__((weak, noreturn)) void __cxa_throw(void* object, void* type, void (*destroy)(void*)) {
  if (scenario::current_scenario_context_pointer() != nullptr) {
    scenario::ThrowRecord& record = scenario::t_last_throw;
    record.object = object;
    record.type = static_cast<const std::type_info*>(type);
    // The thrower itself costs nothing to know; the frames beyond it cost
    // a walk of the stack as long again as the throw's own, so they are
    // taken only when the thrower lies outside the program (the C++
    // library's std::__throw_out_of_range_fmt, say).
    void* const thrower = __builtin_return_address(0);
    record.pcs[0] = thrower;
    record.frames = 1;
    if (!scenario::in_program_code(reinterpret_cast<std::uintptr_t>(thrower))) {
      // From the thrower on: what comes before it is this function.
      void* walked[scenario::ThrowRecord::kFrames + 2];
      const int n = scenario::stack_frames(walked, scenario::ThrowRecord::kFrames + 2);
      int from = 0;
      while (from < n && walked[from] != thrower) ++from;
      if (from < n) {
        record.frames = std::min(n - from, scenario::ThrowRecord::kFrames);
        std::memcpy(record.pcs, walked + from, sizeof(void*) * static_cast<std::size_t>(record.frames));
      }
    }
  }
  static const auto next = reinterpret_cast<scenario::CxaThrow>(::dlsym(RTLD_NEXT, "__cxa_throw"));
  next(object, type, destroy);
  __builtin_unreachable();
}
