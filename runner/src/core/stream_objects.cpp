#include "core/stream_objects.hpp"

#include <dlfcn.h>

#include <cxxabi.h>

#include <atomic>
#include <charconv>
#include <iostream>
#include <locale>

#include "core/routed_stream.hpp"
#include "core/scenario_context.hpp"

namespace scenario {
namespace {

std::atomic<bool> g_routed{false};
// Set for good once a locale is imbued into the object: its numbers then
// take the locale's way.
std::atomic<bool> g_imbued[kStandardStreams];

template <class Char>
int standard_stream_index(const std::basic_ios<Char>* self) noexcept;

template <>
int standard_stream_index(const std::basic_ios<char>* self) noexcept {
  if (self == static_cast<const std::ios*>(&std::cout)) return static_cast<int>(StandardStream::Cout);
  if (self == static_cast<const std::ios*>(&std::cerr)) return static_cast<int>(StandardStream::Cerr);
  if (self == static_cast<const std::ios*>(&std::clog)) return static_cast<int>(StandardStream::Clog);
  return -1;
}

template <>
int standard_stream_index(const std::basic_ios<wchar_t>* self) noexcept {
  if (self == static_cast<const std::wios*>(&std::wcout)) return static_cast<int>(StandardStream::Wcout);
  if (self == static_cast<const std::wios*>(&std::wcerr)) return static_cast<int>(StandardStream::Wcerr);
  if (self == static_cast<const std::wios*>(&std::wclog)) return static_cast<int>(StandardStream::Wclog);
  return -1;
}

// The override of the calling scenario for `self`, if `self` is a routed
// standard stream object and the calling thread works for a scenario.
template <class Char>
StreamObjectOverride* override_for(const std::basic_ios<Char>* self) noexcept {
  if (!g_routed.load(std::memory_order_acquire)) return nullptr;
  const int index = standard_stream_index(self);
  if (index < 0) return nullptr;
  ScenarioContext* context = current_scenario_context_pointer();
  if (!context) return nullptr;
  return &context->streams().objects[index];
}

template <class Fn>
Fn next_definition(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

// A routed narrow standard object whose next insertion needs no padding:
// the insertion can go to its buffer without touching the object, which
// the C++ library would (it sets the width to 0 after every insertion).
// The object is one for every worker, and its memory, written by all of
// them, would pass from core to core on every line.
bool writes_as_is(const std::ostream& out) noexcept {
  if (!g_routed.load(std::memory_order_relaxed)) return false;
  if (standard_stream_index(static_cast<const std::ios*>(&out)) < 0) return false;
  return out.width() == 0 && out.good();
}

// What the C++ library's insertion does around the bytes: the tied stream
// flushed first, a failed write noted, unitbuf's flush after.
std::ostream& insert_as_is(std::ostream& out, const char* bytes, std::streamsize size) {
  try {
    if (std::ostream* tied = out.tie()) tied->flush();
    std::streambuf* buffer = out.rdbuf();
    if (buffer->sputn(bytes, size) != size) out.setstate(std::ios_base::badbit);
    if ((out.flags() & std::ios_base::unitbuf) && buffer->pubsync() == -1) out.setstate(std::ios_base::badbit);
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (const std::ios_base::failure&) {
    throw;
  } catch (...) {
    out.setstate(std::ios_base::badbit);
    if (out.exceptions() & std::ios_base::badbit) throw;
  }
  return out;
}

// Integers in decimal, without a sign asked for, in the classic locale:
// what num_put would write, without its writes to the object.
template <class Integer>
bool insert_integer(std::ostream& out, Integer value) {
  if (!writes_as_is(out)) return false;
  const std::ios_base::fmtflags flags = out.flags();
  const std::ios_base::fmtflags base = flags & std::ios_base::basefield;
  if ((base != std::ios_base::dec && base != std::ios_base::fmtflags{}) || (flags & std::ios_base::showpos))
    return false;
  if (g_imbued[standard_stream_index(static_cast<const std::ios*>(&out))].load(std::memory_order_relaxed))
    return false;
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  insert_as_is(out, digits, end - digits);
  return true;
}

template <class Integer>
using InsertFn = std::ostream& (*)(std::ostream*, Integer);

template <class Integer>
std::ostream& insert(std::ostream* out, Integer value, const char* symbol) {
  if (insert_integer(*out, value)) return *out;
  static const auto next = next_definition<InsertFn<Integer>>(symbol);
  return next(out, value);
}

constexpr const char* kNarrowRdbuf = "_ZNSt9basic_iosIcSt11char_traitsIcEE5rdbufEPSt15basic_streambufIcS1_E";
constexpr const char* kWideRdbuf = "_ZNSt9basic_iosIwSt11char_traitsIwEE5rdbufEPSt15basic_streambufIwS1_E";
constexpr const char* kNarrowClear = "_ZNSt9basic_iosIcSt11char_traitsIcEE5clearESt12_Ios_Iostate";
constexpr const char* kWideClear = "_ZNSt9basic_iosIwSt11char_traitsIwEE5clearESt12_Ios_Iostate";
constexpr const char* kSyncWithStdio = "_ZNSt8ios_base15sync_with_stdioEb";

template <class Char>
using RdbufFn = std::basic_streambuf<Char>* (*)(std::basic_ios<Char>*, std::basic_streambuf<Char>*);
template <class Char>
using ClearFn = void (*)(std::basic_ios<Char>*, std::ios_base::iostate);

template <class Char>
RdbufFn<Char> next_rdbuf() {
  static const auto next = next_definition<RdbufFn<Char>>(sizeof(Char) == 1 ? kNarrowRdbuf : kWideRdbuf);
  return next;
}
template <class Char>
ClearFn<Char> next_clear() {
  static const auto next = next_definition<ClearFn<Char>>(sizeof(Char) == 1 ? kNarrowClear : kWideClear);
  return next;
}

template <class Char>
std::basic_streambuf<Char>* set_buffer(std::basic_ios<Char>* self, std::basic_streambuf<Char>* buffer) {
  StreamObjectOverride* object = override_for(self);
  if (!object) return next_rdbuf<Char>()(self, buffer);
  std::basic_streambuf<Char>* const routing = self->rdbuf();
  // The routing's own buffer given back (as code that saved rdbuf() does)
  // ends the scenario's replacement.
  StreamObjectOverride::Seen before;
  if (buffer == routing) {
    before = object->seen();
    object->restore_buffer();
  } else {
    before = object->replace_buffer(buffer);
  }
  return before.replaced ? static_cast<std::basic_streambuf<Char>*>(before.buffer) : routing;
}

template <class Char>
void set_state(std::basic_ios<Char>* self, std::ios_base::iostate state) {
  StreamObjectOverride* object = override_for(self);
  if (!object) return next_clear<Char>()(self, state);
  const auto kept = static_cast<std::ios_base::iostate>(object->set_state(static_cast<unsigned>(state)));
  if (kept & self->exceptions()) throw std::ios_base::failure("basic_ios::clear");
}

// Whether the stream's locale is `locale`, without the copy of it (and its
// two atomic counts) that getloc() makes: a scenario's end asks it of six
// streams.
template <class Stream>
bool has_locale(const Stream& s, const std::locale& locale) {
#if defined(__GLIBCXX__)
  return s._M_getloc() == locale;
#else
  return s.getloc() == locale;
#endif
}

template <class Stream>
struct Format {
  struct Settings {
    std::ios_base::fmtflags flags;
    std::streamsize width;
    std::streamsize precision;
    typename Stream::char_type fill;
    std::ios_base::iostate exceptions;
    std::basic_ostream<typename Stream::char_type>* tie;

    static Settings of(const Stream& s) {
      return {s.flags(), s.width(), s.precision(), s.fill(), s.exceptions(), s.tie()};
    }
    bool operator==(const Settings&) const = default;
  };
  Settings settings;
  // A locale imbued by a scenario (its digit grouping, its decimal point)
  // is as much the next scenario's format as the flags.
  std::locale locale;

  static Format of(const Stream& s) { return {Settings::of(s), s.getloc()}; }

  void restore(Stream& s) const {
    if (!has_locale(s, locale)) {
      s.imbue(locale);
      // Integers take the fast way again.
      g_imbued[standard_stream_index(static_cast<const std::basic_ios<typename Stream::char_type>*>(&s))].store(
          false, std::memory_order_relaxed);
    }
    if (Settings::of(s) != settings) {
      s.flags(settings.flags);
      s.width(settings.width);
      s.precision(settings.precision);
      s.fill(settings.fill);
      s.tie(settings.tie);
      // exceptions() would clear the state through the member defined below.
      next_clear<typename Stream::char_type>()(&s, s.rdstate());
      s.exceptions(settings.exceptions);
    }
    if (s.rdstate() != std::ios_base::goodbit) next_clear<typename Stream::char_type>()(&s, std::ios_base::goodbit);
  }
};

struct Formats {
  Format<std::ostream> out, err, log;
  Format<std::wostream> wout, werr, wlog;
};

Formats& kept_formats() {
  static Formats formats{};
  return formats;
}

}  // namespace

void keep_standard_stream_formats() {
  kept_formats() = Formats{Format<std::ostream>::of(std::cout),  Format<std::ostream>::of(std::cerr),
                           Format<std::ostream>::of(std::clog),  Format<std::wostream>::of(std::wcout),
                           Format<std::wostream>::of(std::wcerr), Format<std::wostream>::of(std::wclog)};
  g_routed.store(true, std::memory_order_release);
}

void restore_standard_stream_formats() {
  if (!g_routed.load(std::memory_order_acquire)) return;
  const Formats& kept = kept_formats();
  kept.out.restore(std::cout);
  kept.err.restore(std::cerr);
  kept.log.restore(std::clog);
  kept.wout.restore(std::wcout);
  kept.werr.restore(std::wcerr);
  kept.wlog.restore(std::wclog);
}

}  // namespace scenario

// The member functions themselves, by their symbol names.

std::ostream& scenario_ostream_insert(std::ostream& out, const char* bytes, std::streamsize size)
    __asm__("_ZSt16__ostream_insertIcSt11char_traitsIcEERSt13basic_ostreamIT_T0_ES6_PKS3_l");
std::ostream& scenario_ostream_insert(std::ostream& out, const char* bytes, std::streamsize size) {
  if (scenario::writes_as_is(out)) return scenario::insert_as_is(out, bytes, size);
  using InsertFn = std::ostream& (*)(std::ostream&, const char*, std::streamsize);
  static const auto next = scenario::next_definition<InsertFn>(
      "_ZSt16__ostream_insertIcSt11char_traitsIcEERSt13basic_ostreamIT_T0_ES6_PKS3_l");
  return next(out, bytes, size);
}

std::ostream& scenario_insert_long(std::ostream* out, long value) __asm__("_ZNSo9_M_insertIlEERSoT_");
std::ostream& scenario_insert_long(std::ostream* out, long value) {
  return scenario::insert(out, value, "_ZNSo9_M_insertIlEERSoT_");
}
std::ostream& scenario_insert_ulong(std::ostream* out, unsigned long value) __asm__("_ZNSo9_M_insertImEERSoT_");
std::ostream& scenario_insert_ulong(std::ostream* out, unsigned long value) {
  return scenario::insert(out, value, "_ZNSo9_M_insertImEERSoT_");
}
std::ostream& scenario_insert_llong(std::ostream* out, long long value) __asm__("_ZNSo9_M_insertIxEERSoT_");
std::ostream& scenario_insert_llong(std::ostream* out, long long value) {
  return scenario::insert(out, value, "_ZNSo9_M_insertIxEERSoT_");
}
std::ostream& scenario_insert_ullong(std::ostream* out, unsigned long long value)
    __asm__("_ZNSo9_M_insertIyEERSoT_");
std::ostream& scenario_insert_ullong(std::ostream* out, unsigned long long value) {
  return scenario::insert(out, value, "_ZNSo9_M_insertIyEERSoT_");
}

std::locale scenario_narrow_imbue(std::ios* self, const std::locale& locale)
    __asm__("_ZNSt9basic_iosIcSt11char_traitsIcEE5imbueERKSt6locale");
std::locale scenario_narrow_imbue(std::ios* self, const std::locale& locale) {
  if (const int index = scenario::standard_stream_index(static_cast<const std::ios*>(self)); index >= 0)
    scenario::g_imbued[index].store(true, std::memory_order_relaxed);
  using ImbueFn = std::locale (*)(std::ios*, const std::locale&);
  static const auto next =
      scenario::next_definition<ImbueFn>("_ZNSt9basic_iosIcSt11char_traitsIcEE5imbueERKSt6locale");
  return next(self, locale);
}

std::streambuf* scenario_narrow_rdbuf(std::ios* self, std::streambuf* buffer)
    __asm__("_ZNSt9basic_iosIcSt11char_traitsIcEE5rdbufEPSt15basic_streambufIcS1_E");
std::streambuf* scenario_narrow_rdbuf(std::ios* self, std::streambuf* buffer) {
  return scenario::set_buffer(self, buffer);
}

std::wstreambuf* scenario_wide_rdbuf(std::wios* self, std::wstreambuf* buffer)
    __asm__("_ZNSt9basic_iosIwSt11char_traitsIwEE5rdbufEPSt15basic_streambufIwS1_E");
std::wstreambuf* scenario_wide_rdbuf(std::wios* self, std::wstreambuf* buffer) {
  return scenario::set_buffer(self, buffer);
}

void scenario_narrow_clear(std::ios* self, std::ios_base::iostate state)
    __asm__("_ZNSt9basic_iosIcSt11char_traitsIcEE5clearESt12_Ios_Iostate");
void scenario_narrow_clear(std::ios* self, std::ios_base::iostate state) { scenario::set_state(self, state); }

void scenario_wide_clear(std::wios* self, std::ios_base::iostate state)
    __asm__("_ZNSt9basic_iosIwSt11char_traitsIwEE5clearESt12_Ios_Iostate");
void scenario_wide_clear(std::wios* self, std::ios_base::iostate state) { scenario::set_state(self, state); }

// Once routed, the standard objects stay synchronised with C stdio: a
// scenario's sync_with_stdio(false) would put unrouted, buffered file
// buffers on them for every scenario. It answers as for that scenario.
bool scenario_sync_with_stdio(bool sync) __asm__("_ZNSt8ios_base15sync_with_stdioEb");
bool scenario_sync_with_stdio(bool sync) {
  using namespace scenario;
  if (g_routed.load(std::memory_order_acquire)) {
    RoutedStreams* streams = nullptr;
    static RoutedStreams outside;
    if (ScenarioContext* context = current_scenario_context_pointer()) streams = &context->streams();
    else streams = &outside;
    return streams->synced_with_stdio.exchange(sync, std::memory_order_relaxed);
  }
  static const auto next = next_definition<bool (*)(bool)>(kSyncWithStdio);
  return next(sync);
}

