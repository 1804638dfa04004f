#pragma once
// The runner's own text is the same bytes whatever locale a scenario left
// for the process or its thread: numbers with '.' for the decimal point,
// and the system's messages untranslated, in ASCII.

#include <locale.h>

#include <string>

namespace scenario {

// The "C" locale as a locale object, made once and kept for the process.
locale_t c_locale() noexcept;

// strerror(code) as the "C" locale words it.
std::string os_error_message(int code);

}  // namespace scenario
