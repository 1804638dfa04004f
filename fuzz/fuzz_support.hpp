#pragma once
// What the fuzz targets share: a property check that stops the fuzzer, a
// way to keep the code under test off the console, and small reference
// readers, written independently of the runner's own code, that the targets
// hold its output against.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "cli/environment.hpp"

namespace fuzz {

// Reports the broken property on the real standard error and aborts, which
// libFuzzer records as a crash together with the input.
[[noreturn]] void violated(const char* property, const char* file, int line, std::string_view detail = {});

#define FUZZ_REQUIRE(property) \
  ((property) ? static_cast<void>(0) : ::fuzz::violated(#property, __FILE__, __LINE__))
#define FUZZ_REQUIRE_EQ(left, right)                                                            \
  (((left) == (right)) ? static_cast<void>(0)                                                   \
                       : ::fuzz::violated(#left " == " #right, __FILE__, __LINE__,              \
                                          ::fuzz::show_pair((left), (right))))

std::string show_pair(std::string_view left, std::string_view right);

// While alive, file descriptors 1 and 2 lead to /dev/null, so help texts,
// warnings and failure reports do not flood the fuzzer's log. Sanitizer
// reports and violated() still reach the real standard error.
class Silenced {
 public:
  Silenced();
  ~Silenced();
  Silenced(const Silenced&) = delete;
  Silenced& operator=(const Silenced&) = delete;
};

// UTF-8 decoding with every maximal invalid subsequence replaced by U+FFFD.
std::string reference_repair(std::string_view bytes);
// The same, but one U+FFFD for every byte that starts no character.
std::string per_byte_repair(std::string_view bytes);
inline bool is_well_formed(std::string_view bytes) { return reference_repair(bytes) == bytes; }

std::string encode_utf8(char32_t code_point);
// Decodes one character of well-formed text at `at`; returns its length.
std::size_t decode_one(std::string_view text, std::size_t at, char32_t& code_point);

// The contents of a JSON string literal (without its quotes) read back into
// text, or nothing when they are not a well-formed JSON string.
std::optional<std::string> decode_json_string(std::string_view escaped);

// An environment that holds exactly the given settings and, like the
// process environment, hides values that are not well-formed UTF-8.
scenario::Environment fake_environment(std::map<std::string, std::string, std::less<>> settings);

}  // namespace fuzz
