// The crash handler's demangler: the names it reads, and that it gives up
// (empty) rather than print a wrong name.

#include <gtest/gtest.h>

#include <string>

#include "text/function_name.hpp"

namespace {

std::string name_of(const char* mangled, std::size_t size = 256) {
  char buffer[256];
  return std::string(scenario::function_name_of(mangled, buffer, size));
}

TEST(FunctionName, ReadsTheCommonShapesAndGivesUpOnTheRest) {
  const struct {
    const char* mangled;
    const char* name;
  } cases[] = {
      {"_Z1fv", "f"},
      {"_ZL19overflows_its_stackv", "overflows_its_stack"},
      {"_ZN5store13write_throughEPi", "store::write_through"},
      {"_ZN12_GLOBAL__N_118write_through_nullEv", "(anonymous namespace)::write_through_null"},
      {"_ZN12_GLOBAL_.N_118write_through_nullEv", "(anonymous namespace)::write_through_null"},
      {"_ZN12_GLOBAL_$N_118write_through_nullEv", "(anonymous namespace)::write_through_null"},
      {"_ZN8scenario10ByteBufferC1EOS0_", "scenario::ByteBuffer::ByteBuffer"},
      {"_ZN8scenario10ByteBufferD2Ev", "scenario::ByteBuffer::~ByteBuffer"},
      {"_ZNKSt6vector4sizeEv", "std::vector::size"},
      {"_ZNSt8ios_base4InitC1Ev", "std::ios_base::Init::Init"},
      {"_ZSt9terminatev", "std::terminate"},
      {"_ZZL3foovE1x", "foo()::x"},
      {"_ZN5store13write_throughEPi.cold", "store::write_through"},
      // Not read: template arguments, lambdas, operators, plain C names,
      // and texts that are no mangled names or end too soon.
      {"_ZNKSt6vectorIiSaIiEE2atEm", ""},
      {"_ZZ4mainENKUlvE_clEv", ""},
      {"_ZN5storeplERKS_", ""},
      {"main", ""},
      {"", ""},
      {"_Z", ""},
      {"_ZN5store", ""},
      {"_Z99short", ""},
      {"_ZNC1Ev", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(name_of(c.mangled), c.name) << c.mangled;
}

TEST(FunctionName, IsCutToTheBufferAndEndsWithNul) {
  char buffer[8];
  const std::string_view name = scenario::function_name_of("_ZN5store13write_throughEPi", buffer, sizeof buffer);
  EXPECT_EQ(name, "store::");
  EXPECT_EQ(buffer[name.size()], '\0');
  EXPECT_EQ(scenario::function_name_of("_Z1fv", buffer, 0), "");
}

}  // namespace
