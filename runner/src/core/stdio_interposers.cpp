/*
 * Defines stdio output functions in the program itself, so that calls on a stream
 * routed_descriptor recognises go to the calling thread's routed stream, while calls on another
 * stream are forwarded to the next definition of the same name. A descriptor of 0 means the stream
 * is not routed. The printf family funnels into narrow_printf or wide_printf, which settle the
 * stream's orientation before they format and then hand the text over in one piece. Functions that
 * open, close, flush or buffer act on the routed stream or are ignored there, so the shared FILE
 * stays as it is.
 */
#include "core/stdio_interposers.hpp"

#include <dlfcn.h>
#include <printf.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/capture.hpp"
#include "core/routed_stream.hpp"
#include "text/printf_format.hpp"

extern "C" {
// glibc entry points declared by hand. The two fortified formatters take the caller's check flag
// and the real size of the buffer beside the usual arguments.
int __vsnprintf_chk(char*, std::size_t, int, std::size_t, const char*, va_list);
int __vswprintf_chk(wchar_t*, std::size_t, int, std::size_t, const wchar_t*, va_list);
wint_t __woverflow(FILE*, wint_t);
}

namespace scenario {
namespace {

// RTLD_NEXT searches the objects that come after this one in the lookup order, so the search
// passes by the definitions below and cannot lead a wrapper back to itself.
template <class Fn>
Fn next_definition(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

// The static local makes the lookup run once for each place of use, on the first call that gets
// there, with the initialisation guarded against other threads. SCENARIO_NEXT(puts, ...) declares
// next_puts and looks up the symbol "puts".
#define SCENARIO_NEXT(name, type) \
  static const auto next_##name = ::scenario::next_definition<type>(#name)

using VfprintfFn = int (*)(FILE*, const char*, va_list);
using VfprintfChkFn = int (*)(FILE*, int, const char*, va_list);
using VfwprintfFn = int (*)(FILE*, const wchar_t*, va_list);
using VfwprintfChkFn = int (*)(FILE*, int, const wchar_t*, va_list);

// Marks a call that came in through a plain entry point; the _chk ones pass on the flag they were
// given.
constexpr int kNoCheck = -1;

// Narrow output on a routing stream. The checked functions (the printf
// family, puts, fputs, fwrite) fail on a wide stream as the C library's do;
// the character functions give an unoriented stream its orientation and
// write all the same, as the C library's do.
bool narrow_allowed(RoutedStream& stream) { return stream.orient(-1) == -1; }
// orient answers with the orientation that holds after the call, as fwide does, so a stream
// already fixed narrow refuses wide text here.
bool wide_allowed(RoutedStream& stream) { return stream.orient(1) == 1; }

// Set for good once the program registers a conversion of its own with the
// C library, which may then give any conversion another meaning.
std::atomic<bool> g_printf_customised{false};

// Tries three ways in turn: the runner's own formatter, the C library's into the stack buffer,
// then the C library's into a heap buffer of the exact size. Returns the length in bytes, or -1
// when formatting or output fails. A text of 1023 bytes still fits the stack, as the terminator
// takes the last byte; one of 1024 goes to the heap with room for 1025.
int route_formatted(int fd, int flag, const char* format, va_list args) {
  char small[1024];
  if (!g_printf_customised.load(std::memory_order_relaxed))
    if (const std::optional<std::size_t> length = format_plain_printf(small, sizeof small, format, args))
      return route_c_stream_output(fd, std::string_view(small, *length)) ? static_cast<int>(*length) : -1;
  va_list again;
  // The first pass uses up args, and a second pass into the heap needs them from the start again.
  // Each return below this line has to end the copy first.
  va_copy(again, args);
  const int length = flag == kNoCheck ? std::vsnprintf(small, sizeof small, format, args)
                                      : __vsnprintf_chk(small, sizeof small, flag, sizeof small, format, args);
  if (length < 0) {
    va_end(again);
    return -1;
  }
  const auto size = static_cast<std::size_t>(length);
  if (size < sizeof small) {
    va_end(again);
    return route_c_stream_output(fd, std::string_view(small, size)) ? length : -1;
  }
  // malloc reports a lack of memory by null, which becomes -1 with ENOMEM instead of an exception
  // passing through a C caller.
  const std::unique_ptr<char, decltype(&std::free)> large(static_cast<char*>(std::malloc(size + 1)), &std::free);
  if (!large) {
    va_end(again);
    errno = ENOMEM;
    return -1;
  }
  const int again_length = flag == kNoCheck ? std::vsnprintf(large.get(), size + 1, format, again)
                                            : __vsnprintf_chk(large.get(), size + 1, flag, size + 1, format, again);
  va_end(again);
  if (again_length < 0) return -1;
  return route_c_stream_output(fd, std::string_view(large.get(), size)) ? length : -1;
}

// Common end of the narrow printf entry points. A call that is not routed goes to the checked or
// the plain definition, whichever kind the caller used, so a fortified caller keeps its checks.
int narrow_printf(FILE* stream, int flag, const char* format, va_list args) {
  const int fd = routed_descriptor(stream);
  if (fd == 0) {
    if (flag == kNoCheck) {
      SCENARIO_NEXT(vfprintf, VfprintfFn);
      return next_vfprintf(stream, format, args);
    }
    SCENARIO_NEXT(__vfprintf_chk, VfprintfChkFn);
    return next___vfprintf_chk(stream, flag, format, args);
  }
  if (!narrow_allowed(routed_stream_of_this_thread(fd))) return -1;
  return route_formatted(fd, flag, format, args);
}

// Wide text in the multibyte form of the current locale, as a wide stream
// writes it; `converted` counts the characters that have one.
std::string to_multibyte(std::wstring_view text, std::size_t& converted) {
  std::string bytes;
  // Carried from one character to the next, because in a stateful encoding the bytes of a
  // character depend on the shifts written before it.
  std::mbstate_t state{};
  char sequence[MB_LEN_MAX];
  for (converted = 0; converted < text.size(); ++converted) {
    const std::size_t length = std::wcrtomb(sequence, text[converted], &state);
    // `converted` stays at the index of the character that failed: with two good characters before
    // it, it is 2 and `bytes` holds those two.
    if (length == static_cast<std::size_t>(-1)) break;
    bytes.append(sequence, length);
  }
  return bytes;
}

// Fails with EILSEQ, after what went before, on a character the locale
// cannot write, as a wide stream does.
bool route_wide(int fd, std::wstring_view text) {
  std::size_t converted = 0;
  const std::string bytes = to_multibyte(text, converted);
  // The part that could be converted goes out first; if that fails, errno is left as the output
  // set it. Empty text writes nothing and counts as success.
  if (!bytes.empty() && !route_c_stream_output(fd, bytes)) return false;
  if (converted == text.size()) return true;
  errno = EILSEQ;
  return false;
}

// Returns the number of wide characters, not of the bytes they become. The capacities tried are
// 512, 4096, 32768 and so on, eight times larger each round; the last is 2^30, which is above
// INT_MAX / 4, so a failure there ends the loop.
int route_wide_formatted(int fd, int flag, const wchar_t* format, va_list args) {
  // vswprintf tells only that the text did not fit: try larger buffers.
  std::size_t capacity = 512;
  std::unique_ptr<wchar_t[]> buffer;
  wchar_t small[512];
  for (;;) {
    wchar_t* into = capacity == 512 ? small : buffer.get();
    va_list copy;
    // Each round needs a fresh copy, since a formatting call uses up the list it is given.
    va_copy(copy, args);
    // Cleared so that an EILSEQ seen below comes from this attempt and not from an earlier call;
    // any other failure is taken as a lack of room.
    errno = 0;
    const int length = flag == kNoCheck ? std::vswprintf(into, capacity, format, copy)
                                        : __vswprintf_chk(into, capacity, flag, capacity, format, copy);
    va_end(copy);
    if (length >= 0)
      return route_wide(fd, std::wstring_view(into, static_cast<std::size_t>(length))) ? length : -1;
    // An encoding error, or a text of more than INT_MAX characters.
    if (errno == EILSEQ || capacity > INT_MAX / 4) return -1;
    capacity *= 8;
    // Nothing is carried over from the smaller buffer, because the next round formats the whole
    // text again.
    buffer.reset(new (std::nothrow) wchar_t[capacity]);
    if (!buffer) {
      errno = ENOMEM;
      return -1;
    }
  }
}

// Wide counterpart of narrow_printf: a routed stream that is already narrow gives -1 before
// anything is formatted.
int wide_printf(FILE* stream, int flag, const wchar_t* format, va_list args) {
  const int fd = routed_descriptor(stream);
  if (fd == 0) {
    if (flag == kNoCheck) {
      SCENARIO_NEXT(vfwprintf, VfwprintfFn);
      return next_vfwprintf(stream, format, args);
    }
    SCENARIO_NEXT(__vfwprintf_chk, VfwprintfChkFn);
    return next___vfwprintf_chk(stream, flag, format, args);
  }
  if (!wide_allowed(routed_stream_of_this_thread(fd))) return -1;
  return route_wide_formatted(fd, flag, format, args);
}

// The C standard asks fputs only for a value that is not negative on success, so 1 serves for a
// text of any length.
int routed_fputs(int fd, const char* text) {
  if (!narrow_allowed(routed_stream_of_this_thread(fd))) return EOF;
  return route_c_stream_output(fd, text) ? 1 : EOF;
}

// All or nothing: the item count when the whole block was accepted, otherwise 0. Three items of 4
// bytes go out as 12 bytes and return 3. The test for zero comes first, so an empty write leaves
// the orientation alone and the division below never divides by zero.
std::size_t routed_fwrite(int fd, const void* data, std::size_t size, std::size_t count) {
  if (size == 0 || count == 0) return 0;
  if (!narrow_allowed(routed_stream_of_this_thread(fd))) return 0;
  // Beyond SIZE_MAX bytes no buffer can be: the C library writes what it
  // can of it, which a caller cannot have passed.
  if (count > SIZE_MAX / size) {
    errno = EOVERFLOW;
    return 0;
  }
  const std::string_view bytes(static_cast<const char*>(data), size * count);
  return route_c_stream_output(fd, bytes) ? count : 0;
}

// The result goes through unsigned char so that the byte 0xFF comes back as 255 and cannot be
// mistaken for EOF, which is -1.
int routed_putc(int fd, int c) {
  (void)routed_stream_of_this_thread(fd).orient(-1);
  const char byte = static_cast<char>(static_cast<unsigned char>(c));
  return route_c_stream_output(fd, std::string_view(&byte, 1)) ? static_cast<unsigned char>(c) : EOF;
}

// The stream is asked to turn wide in either case; `fails_if_narrow` decides whether a stream that
// stays narrow refuses the character or lets it through. WEOF also stands for a character the
// locale cannot write.
wint_t routed_putwc(int fd, wchar_t c, bool fails_if_narrow) {
  RoutedStream& stream = routed_stream_of_this_thread(fd);
  const int orientation = stream.orient(1);
  if (fails_if_narrow && orientation != 1) return WEOF;
  return route_wide(fd, std::wstring_view(&c, 1)) ? static_cast<wint_t>(c) : WEOF;
}

int routed_fputws(int fd, const wchar_t* text) {
  if (!wide_allowed(routed_stream_of_this_thread(fd))) return -1;
  return route_wide(fd, text) ? 1 : -1;
}

}  // namespace

// Empty on purpose: a reference to it is enough to make a linker take this object out of a static
// archive, and the definitions below come with it.
void link_stdio_interposers() noexcept {}

}  // namespace scenario

using scenario::kNoCheck;
using scenario::routed_descriptor;

extern "C" {

// The C library's ways to change what a conversion prints: once one is
// used, every format goes to the C library.
#define SCENARIO_PRINTF_CUSTOMISER(name, signature, call)                 \
  int name signature noexcept {                                         \
    scenario::g_printf_customised.store(true, std::memory_order_relaxed); \
    SCENARIO_NEXT(name, int(*) signature noexcept);                     \
    return next_##name call;                                            \
  }
// The mark is set before the call is forwarded, so by the time a conversion is registered the
// calling thread's formats already pass by the runner's own formatter. It stays set even if the
// registration then fails.
SCENARIO_PRINTF_CUSTOMISER(register_printf_specifier, (int conversion, printf_function* render, printf_arginfo_size_function* arginfo),
                           (conversion, render, arginfo))
SCENARIO_PRINTF_CUSTOMISER(register_printf_function, (int conversion, printf_function* render, printf_arginfo_function* arginfo),
                           (conversion, render, arginfo))
SCENARIO_PRINTF_CUSTOMISER(register_printf_modifier, (const wchar_t* modifier), (modifier))
#undef SCENARIO_PRINTF_CUSTOMISER

int vfprintf(FILE* stream, const char* format, va_list args) {
  return scenario::narrow_printf(stream, kNoCheck, format, args);
}
// The C library's headers give vprintf, putchar and the unlocked character
// functions inline bodies when optimising: these take their symbol names.
int scenario_vprintf(const char* format, va_list args) __asm__("vprintf");
int scenario_vprintf(const char* format, va_list args) {
  return scenario::narrow_printf(stdout, kNoCheck, format, args);
}
// A variadic call cannot be handed on as it stands, so this and the other variadic forms wrap
// their arguments in a va_list and share the path of the v-functions.
int fprintf(FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = scenario::narrow_printf(stream, kNoCheck, format, args);
  va_end(args);
  return n;
}
int printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = scenario::narrow_printf(stdout, kNoCheck, format, args);
  va_end(args);
  return n;
}
// Code built with _FORTIFY_SOURCE calls the _chk names in place of the plain ones; without these
// definitions its output would pass by the routing. On a routed stream the flag goes on to
// __vsnprintf_chk, unless the runner's own formatter has already handled the format.
int __vfprintf_chk(FILE* stream, int flag, const char* format, va_list args) {
  return scenario::narrow_printf(stream, flag, format, args);
}
int __vprintf_chk(int flag, const char* format, va_list args) {
  return scenario::narrow_printf(stdout, flag, format, args);
}
int __fprintf_chk(FILE* stream, int flag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = scenario::narrow_printf(stream, flag, format, args);
  va_end(args);
  return n;
}
int __printf_chk(int flag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = scenario::narrow_printf(stdout, flag, format, args);
  va_end(args);
  return n;
}

// The condition both names the descriptor and tests it: 0 falls through to the forwarding below. A
// routed call returns before the static lookup is reached.
int fputs(const char* text, FILE* stream) {
  if (const int fd = routed_descriptor(stream)) return scenario::routed_fputs(fd, text);
  SCENARIO_NEXT(fputs, int (*)(const char*, FILE*));
  return next_fputs(text, stream);
}
// Routed exactly as fputs is; the unlocked name matters only when the call is forwarded.
int fputs_unlocked(const char* text, FILE* stream) {
  if (const int fd = routed_descriptor(stream)) return scenario::routed_fputs(fd, text);
  SCENARIO_NEXT(fputs_unlocked, int (*)(const char*, FILE*));
  return next_fputs_unlocked(text, stream);
}
int puts(const char* text) {
  if (const int fd = routed_descriptor(stdout)) {
    if (!scenario::narrow_allowed(scenario::routed_stream_of_this_thread(fd))) return EOF;
    // One write, so the line stays whole among other threads' output.
    const std::size_t length = std::strlen(text);
    std::string line;
    char small[512];
    std::string_view bytes;
    // A text of 511 bytes and its newline fill the buffer exactly; no terminator is needed, as the
    // view carries the length. From 512 bytes on the line is built in the string.
    if (length < sizeof small) {
      std::memcpy(small, text, length);
      small[length] = '\n';
      bytes = std::string_view(small, length + 1);
    } else {
      line.reserve(length + 1);
      line.append(text, length).push_back('\n');
      bytes = line;
    }
    if (!scenario::route_c_stream_output(fd, bytes)) return EOF;
    // The newline is counted, so "hi" returns 3; a length that int cannot hold is reported as
    // INT_MAX.
    return length < INT_MAX ? static_cast<int>(length + 1) : INT_MAX;
  }
  SCENARIO_NEXT(puts, int (*)(const char*));
  return next_puts(text);
}
std::size_t fwrite(const void* data, std::size_t size, std::size_t count, FILE* stream) {
  if (const int fd = routed_descriptor(stream)) return scenario::routed_fwrite(fd, data, size, count);
  SCENARIO_NEXT(fwrite, std::size_t (*)(const void*, std::size_t, std::size_t, FILE*));
  return next_fwrite(data, size, count, stream);
}
std::size_t fwrite_unlocked(const void* data, std::size_t size, std::size_t count, FILE* stream) {
  if (const int fd = routed_descriptor(stream)) return scenario::routed_fwrite(fd, data, size, count);
  SCENARIO_NEXT(fwrite_unlocked, std::size_t (*)(const void*, std::size_t, std::size_t, FILE*));
  return next_fwrite_unlocked(data, size, count, stream);
}

// One body for four character writers: SCENARIO_PUTC(putc) defines scenario_putc under the symbol
// name putc and forwards to next_putc.
#define SCENARIO_PUTC(name)                                                              \
  int scenario_##name(int c, FILE* stream) __asm__(#name);                               \
  int scenario_##name(int c, FILE* stream) {                                             \
    if (const int fd = routed_descriptor(stream)) return scenario::routed_putc(fd, c);  \
    SCENARIO_NEXT(name, int (*)(int, FILE*));                                            \
    return next_##name(c, stream);                                                       \
  }
SCENARIO_PUTC(fputc)
SCENARIO_PUTC(putc)
SCENARIO_PUTC(fputc_unlocked)
SCENARIO_PUTC(putc_unlocked)
#undef SCENARIO_PUTC
int scenario_putchar(int c) __asm__("putchar");
int scenario_putchar(int c) {
  if (const int fd = routed_descriptor(stdout)) return scenario::routed_putc(fd, c);
  SCENARIO_NEXT(putchar, int (*)(int));
  return next_putchar(c);
}
int scenario_putchar_unlocked(int c) __asm__("putchar_unlocked");
int scenario_putchar_unlocked(int c) {
  if (const int fd = routed_descriptor(stdout)) return scenario::routed_putc(fd, c);
  SCENARIO_NEXT(putchar_unlocked, int (*)(int));
  return next_putchar_unlocked(c);
}
// Where the inline forms of putc_unlocked and friends go when the buffer
// is full, which an unbuffered stream always is.
int __overflow(FILE* stream, int c) {
  // EOF here is a request to flush with no character to write. A routed stream has no buffer to
  // empty, so that succeeds at once.
  if (const int fd = routed_descriptor(stream)) return c == EOF ? 0 : scenario::routed_putc(fd, c);
  SCENARIO_NEXT(__overflow, int (*)(FILE*, int));
  return next___overflow(stream, c);
}

void perror(const char* prefix) {
  // Read before anything else, since the calls below may change errno before it is turned into
  // text.
  const int error = errno;
  if (const int fd = routed_descriptor(stderr)) {
    // perror leaves the stream's orientation as it is.
    char buffer[256];
    std::string text;
    if (prefix && *prefix) text.append(prefix).append(": ");
    // The GNU strerror_r returns the text and may leave `buffer` unused, so its result is appended
    // and not the buffer. With the prefix "open" and ENOENT the line reads "open: No such file or
    // directory" in the C locale.
    text.append(strerror_r(error, buffer, sizeof buffer)).push_back('\n');
    (void)scenario::route_c_stream_output(fd, text);
    // Building and routing the line may have changed errno; the caller gets back the value it came
    // with.
    errno = error;
    return;
  }
  SCENARIO_NEXT(perror, void (*)(const char*));
  next_perror(prefix);
}

int vfwprintf(FILE* stream, const wchar_t* format, va_list args) {
  return scenario::wide_printf(stream, kNoCheck, format, args);
}
int vwprintf(const wchar_t* format, va_list args) { return scenario::wide_printf(stdout, kNoCheck, format, args); }
// The wide variadic forms follow the narrow ones: a va_list around the arguments, then the shared
// wide_printf.
int fwprintf(FILE* stream, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = scenario::wide_printf(stream, kNoCheck, format, args);
  va_end(args);
  return n;
}
int wprintf(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = scenario::wide_printf(stdout, kNoCheck, format, args);
  va_end(args);
  return n;
}
// Fortified wide calls keep their flag on both paths: __vswprintf_chk formats for a routed stream,
// and the next __vfwprintf_chk serves the others.
int __vfwprintf_chk(FILE* stream, int flag, const wchar_t* format, va_list args) {
  return scenario::wide_printf(stream, flag, format, args);
}
int __vwprintf_chk(int flag, const wchar_t* format, va_list args) {
  return scenario::wide_printf(stdout, flag, format, args);
}
int __fwprintf_chk(FILE* stream, int flag, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = scenario::wide_printf(stream, flag, format, args);
  va_end(args);
  return n;
}
int __wprintf_chk(int flag, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = scenario::wide_printf(stdout, flag, format, args);
  va_end(args);
  return n;
}

int fputws(const wchar_t* text, FILE* stream) {
  if (const int fd = routed_descriptor(stream)) return scenario::routed_fputws(fd, text);
  SCENARIO_NEXT(fputws, int (*)(const wchar_t*, FILE*));
  return next_fputws(text, stream);
}
int fputws_unlocked(const wchar_t* text, FILE* stream) {
  if (const int fd = routed_descriptor(stream)) return scenario::routed_fputws(fd, text);
  SCENARIO_NEXT(fputws_unlocked, int (*)(const wchar_t*, FILE*));
  return next_fputws_unlocked(text, stream);
}
// Passing true makes a stream that is already narrow answer WEOF with nothing written. These
// functions are defined under their own names, with no symbol label as in the narrow macro.
#define SCENARIO_PUTWC(name)                                                              \
  wint_t name(wchar_t c, FILE* stream) {                                                  \
    if (const int fd = routed_descriptor(stream)) return scenario::routed_putwc(fd, c, true); \
    SCENARIO_NEXT(name, wint_t (*)(wchar_t, FILE*));                                      \
    return next_##name(c, stream);                                                        \
  }
SCENARIO_PUTWC(fputwc)
SCENARIO_PUTWC(putwc)
SCENARIO_PUTWC(fputwc_unlocked)
SCENARIO_PUTWC(putwc_unlocked)
#undef SCENARIO_PUTWC
wint_t putwchar(wchar_t c) {
  if (const int fd = routed_descriptor(stdout)) return scenario::routed_putwc(fd, c, true);
  SCENARIO_NEXT(putwchar, wint_t (*)(wchar_t));
  return next_putwchar(c);
}
wint_t putwchar_unlocked(wchar_t c) {
  if (const int fd = routed_descriptor(stdout)) return scenario::routed_putwc(fd, c, true);
  SCENARIO_NEXT(putwchar_unlocked, wint_t (*)(wchar_t));
  return next_putwchar_unlocked(c);
}
// Wide twin of __overflow: WEOF asks only for a flush and gives 0. Passing false lets the
// character out even on a stream that is already narrow.
wint_t __woverflow(FILE* stream, wint_t c) {
  if (const int fd = routed_descriptor(stream))
    return c == WEOF ? 0 : scenario::routed_putwc(fd, static_cast<wchar_t>(c), false);
  SCENARIO_NEXT(__woverflow, wint_t (*)(FILE*, wint_t));
  return next___woverflow(stream, c);
}

// The orientation is kept in the calling thread's routed stream and not in the shared FILE, so one
// scenario's choice does not bind another's.
int fwide(FILE* stream, int mode) noexcept {
  if (const int fd = routed_descriptor(stream)) return scenario::routed_stream_of_this_thread(fd).orient(mode);
  SCENARIO_NEXT(fwide, int (*)(FILE*, int));
  return next_fwide(stream, mode);
}

int fflush(FILE* stream) {
  if (const int fd = routed_descriptor(stream)) return scenario::routed_stream_of_this_thread(fd).flush();
  SCENARIO_NEXT(fflush, int (*)(FILE*));
  return next_fflush(stream);
}
int fflush_unlocked(FILE* stream) {
  if (const int fd = routed_descriptor(stream)) return scenario::routed_stream_of_this_thread(fd).flush();
  SCENARIO_NEXT(fflush_unlocked, int (*)(FILE*));
  return next_fflush_unlocked(stream);
}

// The routing stream stays a valid object: closed for the calling
// scenario's writes only.
int fclose(FILE* stream) {
  if (const int fd = routed_descriptor(stream)) return scenario::routed_stream_of_this_thread(fd).close();
  SCENARIO_NEXT(fclose, int (*)(FILE*));
  return next_fclose(stream);
}

// glibc's fcloseall closes no stream: it flushes every stream, unbuffers it
// and fixes it narrow for good (a plain program's printf still works after
// it, its wprintf fails). The routing streams take that orientation for the
// calling scenario only; they are unbuffered already.
int fcloseall() {
  SCENARIO_NEXT(fcloseall, int (*)());
  const int result = next_fcloseall();
  // Descriptors 1 and 2 are stdout and stderr. Fixing them does not touch the result, which is the
  // C library's own.
  scenario::routed_stream_of_this_thread(1).fix_narrow();
  scenario::routed_stream_of_this_thread(2).fix_narrow();
  return result;
}

// On success the caller gets its own FILE pointer back, although it is the routed stream behind it
// that now leads elsewhere. The last argument to reopen is all that tells this from freopen64 on
// the routed path.
FILE* freopen(const char* path, const char* mode, FILE* stream) {
  if (const int fd = routed_descriptor(stream))
    return scenario::routed_stream_of_this_thread(fd).reopen(path, mode, false) ? stream : nullptr;
  SCENARIO_NEXT(freopen, FILE* (*)(const char*, const char*, FILE*));
  return next_freopen(path, mode, stream);
}
FILE* freopen64(const char* path, const char* mode, FILE* stream) {
  if (const int fd = routed_descriptor(stream))
    return scenario::routed_stream_of_this_thread(fd).reopen(path, mode, true) ? stream : nullptr;
  SCENARIO_NEXT(freopen64, FILE* (*)(const char*, const char*, FILE*));
  return next_freopen64(path, mode, stream);
}

// A routing stream stays unbuffered: a buffer would keep bytes past the
// scenario's end, into another scenario's block or after the summary.
int setvbuf(FILE* stream, char* buffer, int mode, std::size_t size) noexcept {
  // A valid mode is reported as accepted although nothing changes, so a program that checks the
  // result carries on. The caller's buffer is not kept, so it may go away at any time. An unknown
  // mode fails with EINVAL.
  if (routed_descriptor(stream)) {
    if (mode == _IOFBF || mode == _IOLBF || mode == _IONBF) return 0;
    errno = EINVAL;
    return EOF;
  }
  SCENARIO_NEXT(setvbuf, int (*)(FILE*, char*, int, std::size_t));
  return next_setvbuf(stream, buffer, mode, size);
}
// setbuf and the two functions after it return nothing, so on a routed stream the request is
// simply dropped, for the reason given at setvbuf.
void setbuf(FILE* stream, char* buffer) noexcept {
  if (routed_descriptor(stream)) return;
  SCENARIO_NEXT(setbuf, void (*)(FILE*, char*));
  next_setbuf(stream, buffer);
}
void setbuffer(FILE* stream, char* buffer, std::size_t size) noexcept {
  if (routed_descriptor(stream)) return;
  SCENARIO_NEXT(setbuffer, void (*)(FILE*, char*, std::size_t));
  next_setbuffer(stream, buffer, size);
}
// Line buffering would hold back an unfinished last line, so it is ignored on a routed stream as
// well.
void setlinebuf(FILE* stream) noexcept {
  if (routed_descriptor(stream)) return;
  SCENARIO_NEXT(setlinebuf, void (*)(FILE*));
  next_setlinebuf(stream);
}

}  // extern "C"
