#include "core/thrown_failure.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace scenario {
namespace {

std::string demangled(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return (status == 0 && d) ? std::string(d.get()) : std::string(name);
}

struct Classified {
  FailurePayload payload;
  bool reported = false;
};

Classified classify_current_exception() {
  try {
    throw;
  } catch (const CheckFailure& failure) {
    return {{failure.message(), {}}, true};
  } catch (const std::exception& e) {
    return {{std::string(e.what()), {}}};
  } catch (const std::string& text) {
    return {{text, {}}};
  } catch (std::string_view text) {
    return {{std::string(text), {}}};
  } catch (const char* text) {  // also a thrown char*
    if (text) return {{std::string(text), {}}};
    return {{std::nullopt, "const char*"}};
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return {{std::nullopt, type ? demangled(type->name()) : "unknown"}};
  }
}

}  // namespace

FailurePayload failure_from_current_exception(SourcePosition where) {
  Classified c = classify_current_exception();
  if (c.reported) return std::move(c.payload);
  if (const auto context = current_scenario_context(); context && context->was_rethrown(std::current_exception()))
    return std::move(c.payload);
  if (c.payload.text)
    write_failure_report(*c.payload.text, where);
  else
    write_failure_report("scenario raised a value of type `" + c.payload.type_name + "`, which is not a text", where);
  return std::move(c.payload);
}

}  // namespace scenario
