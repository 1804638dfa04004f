#pragma once
// The qualified name of a function from its mangled (Itanium C++ ABI)
// name, without its parameters: "_ZN5shops4Cart5totalEv" gives
// "shops::Cart::total". Only the common shapes are read (namespaces and
// classes, constructors and destructors, internal linkage, the anonymous
// namespace, a local name in a function without parameters, "f()::x");
// for anything else, a template argument list say, the result is empty.
// Allocation-free, for a crash handler, which must not call the C++
// runtime's demangler.

#include <cstddef>
#include <string_view>

namespace scenario {

// Writes the name into `buffer` (of `size` bytes, cut to fit and
// NUL-terminated) and returns it; empty when `mangled` is not read.
std::string_view function_name_of(std::string_view mangled, char* buffer, std::size_t size) noexcept;

}  // namespace scenario
