#pragma once
// Where a check or a marker stands in a scenario file.

#include <cstdint>
#include <string_view>
#if __has_include(<source_location>)
#include <source_location>
#endif

namespace scenario {

// The file, line and column of a place in the source. The runner's own type,
// the same whichever compiler builds the scenario file, so that a file built
// with one compiler links with the runner built by another.
class SourceLocation {
 public:
  constexpr SourceLocation() noexcept = default;
  constexpr SourceLocation(const char* file, std::uint_least32_t line, std::uint_least32_t column) noexcept
      : file_(file), line_(line), column_(column) {}

#if defined(__cpp_lib_source_location)
  static constexpr SourceLocation from(const std::source_location& here) noexcept {
    return {here.file_name(), here.line(), here.column()};
  }
  static constexpr SourceLocation current(std::source_location here = std::source_location::current()) noexcept {
    return from(here);
  }
#else
  // The library's source_location needs a builtin that some compilers lack
  // (clang 14 with libstdc++ 12); as default arguments these are evaluated
  // where the call is.
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          std::uint_least32_t line = __builtin_LINE(),
                                          std::uint_least32_t column = __builtin_COLUMN()) noexcept {
    return {file, line, column};
  }
#endif

  constexpr const char* file_name() const noexcept { return file_; }
  constexpr std::uint_least32_t line() const noexcept { return line_; }
  constexpr std::uint_least32_t column() const noexcept { return column_; }

 private:
  const char* file_ = "";
  std::uint_least32_t line_ = 0;
  std::uint_least32_t column_ = 0;
};

struct SourcePosition {
  std::string_view file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  static SourcePosition from(const SourceLocation& loc) {
    return {loc.file_name(), static_cast<std::uint32_t>(loc.line()), static_cast<std::uint32_t>(loc.column())};
  }
#if defined(__cpp_lib_source_location)
  static SourcePosition from(const std::source_location& loc) { return from(SourceLocation::from(loc)); }
#endif
};

}  // namespace scenario

// The place where the macro that expands this stands. The markers are macros
// because a call's source location points at its opening parenthesis with
// some compilers, while a macro's points at the macro name. Without the
// library's source_location (clang 14 with libstdc++ 12) it is the place of
// the macro's closing parenthesis: there clang places a builtin written in a
// macro at the end of the macro's invocation.
#if defined(__cpp_lib_source_location)
#define SCENARIO_SOURCE_LOCATION ::scenario::SourceLocation::from(::std::source_location::current())
#else
#define SCENARIO_SOURCE_LOCATION ::scenario::SourceLocation::current()
#endif

#define SCENARIO_HERE ::scenario::SourcePosition::from(SCENARIO_SOURCE_LOCATION)
