#pragma once
// Where a check or a marker stands in a scenario file.

#include <cstdint>
#include <string_view>
#if __has_include(<source_location>)
#include <source_location>
#endif

namespace scenario {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// The standard library's source_location needs a compiler builtin that some
// compilers lack (clang 14 with libstdc++ 12); these builtins both g++ and
// clang++ have. As default arguments they are evaluated where the call is.
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          std::uint_least32_t line = __builtin_LINE(),
                                          std::uint_least32_t column = __builtin_COLUMN()) noexcept {
    SourceLocation here;
    here.file_ = file;
    here.line_ = line;
    here.column_ = column;
    return here;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return ""; }
  constexpr std::uint_least32_t line() const noexcept { return line_; }
  constexpr std::uint_least32_t column() const noexcept { return column_; }

 private:
  const char* file_ = "";
  std::uint_least32_t line_ = 0;
  std::uint_least32_t column_ = 0;
};
#endif

struct SourcePosition {
  std::string_view file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  static SourcePosition from(const SourceLocation& loc) {
    return {loc.file_name(), static_cast<std::uint32_t>(loc.line()), static_cast<std::uint32_t>(loc.column())};
  }
};

}  // namespace scenario

// The position of a check is where its marker stands. The markers are macros
// because a call's source location points at its opening parenthesis with
// some compilers, while a macro's points at the macro name.
// Without the library's source_location (clang 14 with libstdc++ 12) the
// column is that of the macro's closing parenthesis: clang places a builtin
// written in a macro at the end of the macro's invocation.
#define SCENARIO_HERE ::scenario::SourcePosition::from(::scenario::SourceLocation::current())
