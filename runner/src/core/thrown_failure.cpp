/*
 * Rethrows the exception being handled to sort it by type into a payload, then writes a report if
 * none is on record yet. Classification runs first and marks check failures, which leave at once;
 * a helper's failure that was rethrown leaves next. For the rest, the recorded throw site picks
 * the report's position, and the caller's position is the fallback.
 */
#include "core/thrown_failure.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

#include "core/failure_report.hpp"
#include "core/throw_site.hpp"

namespace scenario {
namespace {

std::string demangled(const char* name) {
  int status = 0;
  // Given null buffers, __cxa_demangle returns memory from malloc, so std::free has to release it.
  std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return (status == 0 && d) ? std::string(d.get()) : std::string(name);
}

struct Classified {
  FailurePayload payload;
  bool reported = false;
  std::string exception_type;  // a std::exception's dynamic type, for its report
};

Classified classify_current_exception() {
  try {
    throw;
  } catch (const CheckFailure& failure) {
    return {{failure.message(), {}}, true};
  } catch (const std::exception& e) {
    return {{std::string(e.what()), {}}, false, demangled(typeid(e).name())};
  } catch (const std::string& text) {
    return {{text, {}}};
  } catch (std::string_view text) {
    return {{std::string(text), {}}};
  } catch (const char* text) {  // also a thrown char*
    // A std::string cannot be built from a null pointer, so a thrown null becomes a payload
    // without text.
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
  // The payload stays what should_fail judges; the report names the type.
  std::string message;
  // Only the std::exception clause fills exception_type, and that clause sets the text too, so the
  // text can be dereferenced here.
  if (!c.exception_type.empty())
    message = c.exception_type + ": " + *c.payload.text;
  else if (c.payload.text)
    message = *c.payload.text;
  else
    message = "scenario raised a value of type `" + c.payload.type_name + "`, which is not a text";
  if (const std::optional<ThrowSite> site = throw_site_of_current_exception(abi::__cxa_current_exception_type()))
    write_failure_report_at(message, site->file + ":" + std::to_string(site->line));
  else
    write_failure_report(message, where);
  return std::move(c.payload);
}

}  // namespace scenario
