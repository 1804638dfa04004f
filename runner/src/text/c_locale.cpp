#include "text/c_locale.hpp"

#include <string.h>

namespace scenario {

locale_t c_locale() noexcept {
  static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
  return locale;
}

std::string os_error_message(int code) {
  const locale_t locale = c_locale();
  if (locale == locale_t{}) return "Unknown error " + std::to_string(code);
  return ::strerror_l(code, locale);
}

}  // namespace scenario
