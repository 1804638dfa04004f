/*
 * Makes one "C" locale object on first use and words system error codes through it.
 */
#include "text/c_locale.hpp"

#include <string.h>

#include <system_error>

namespace scenario {

locale_t c_locale() noexcept {
  static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
  return locale;
}

std::string os_error_message(int code) {
  const locale_t locale = c_locale();
  // newlocale can fail and yield a null object, which strerror_l must not be given.
  if (locale == locale_t{}) return std::system_category().message(code);
  return ::strerror_l(code, locale);
}

}  // namespace scenario
