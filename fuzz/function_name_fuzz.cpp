// The crash handler's demangler: whatever the bytes, it stays inside its
// buffer and ends the name with a NUL; and every name it does read stands
// in what the C++ runtime's own demangler makes of the same name (which
// adds the parameters, and for odd encodings a return type before it).

#include <cxxabi.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "text/function_name.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string mangled(reinterpret_cast<const char*>(data), size);
  if (mangled.find('\0') != std::string::npos) return 0;  // a symbol name has none

  for (const std::size_t room : {std::size_t{1}, std::size_t{7}, std::size_t{256}}) {
    auto buffer = std::make_unique<char[]>(room);
    const std::string_view name = scenario::function_name_of(mangled, buffer.get(), room);
    FUZZ_REQUIRE(name.size() < room);
    if (!name.empty()) {
      FUZZ_REQUIRE(name.data() == buffer.get());
      FUZZ_REQUIRE(buffer[name.size()] == '\0');
    }
  }

  char buffer[4096];
  const std::string_view name = scenario::function_name_of(mangled, buffer, sizeof buffer);
  if (name.empty()) return 0;
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> full(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                              std::free);
  if (status == 0 && full) {
    const std::string_view reference(full.get());
    FUZZ_REQUIRE(reference.find(name) != std::string_view::npos);
  }
  return 0;
}
