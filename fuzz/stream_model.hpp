#pragma once
// Operations on a C stream decoded from bytes, applied alike to a routing
// stream (the routed stdout, inside a scenario) and to a plain FILE, so
// that their results and the bytes each one delivers can be compared:
// writes of every kind, narrow and wide, flushes, buffering changes,
// orientation, a reopen on a file and a close, within what the C standard
// defines for a plain FILE. Shared by the fuzz target
// and the unit test that runs seeded sequences of the same operations.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cwchar>
#include <fstream>
#include <memory>
#include <iterator>
#include <string>
#include <string_view>

#include "core/scenario_context.hpp"

namespace stream_model {

// What one sequence did: each operation's result, in order.
struct Trace {
  std::string results;
  bool closed = false;
  bool reopened = false;
};

class Decoder {
 public:
  explicit Decoder(std::string_view bytes) : bytes_(bytes) {}
  bool done() const { return at_ >= bytes_.size(); }
  unsigned byte() { return done() ? 0 : static_cast<unsigned char>(bytes_[at_++]); }
  // Up to 15 printable ASCII characters (also line ends): wide text stays
  // convertible in every locale, so a failure is the stream's, not the text's.
  std::string text() {
    const unsigned length = byte() % 16;
    std::string t;
    for (unsigned i = 0; i < length; ++i) {
      const unsigned c = byte() % 96;
      t += c == 95 ? '\n' : static_cast<char>(' ' + c);
    }
    return t;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

inline std::wstring widened(const std::string& text) { return std::wstring(text.begin(), text.end()); }

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The files a comparison writes, in a fresh folder under `parent` that goes
// when it does.
class Files {
 public:
  Files(const char* parent, const char* name) {
    std::string pattern = std::string(parent) + "/" + name + "_XXXXXX";
    if (::mkdtemp(pattern.data())) dir_ = pattern;
  }
  ~Files() {
    for (const char* file : {"/plain", "/plain-reopened", "/routed-reopened"}) std::remove(path(file).c_str());
    ::rmdir(dir_.c_str());
  }
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;
  std::string path(const char* file) const { return dir_ + file; }

 private:
  std::string dir_;
};

// Applies the operations of `bytes` to `stream`; a reopen goes to
// `reopen_path`. Stops after a close. `stream` is not closed otherwise.
inline Trace apply(std::string_view bytes, std::FILE* stream, const std::string& reopen_path) {
  static char buffer[BUFSIZ];  // outlives every stream given it
  Trace trace;
  Decoder in(bytes);
  const auto note = [&](const char* op, long long result) {
    trace.results += op;
    trace.results += '=';
    trace.results += std::to_string(result);
    trace.results += ';';
  };
  // setvbuf is defined only before a stream's first other operation (the
  // C library writes past a wide stream's object when it is not).
  bool used = false;
  while (!in.done() && !trace.closed) {
    const unsigned op = in.byte() % 17;
    if (op >= 11 && op <= 14 && used) continue;
    used = true;
    switch (op) {
      case 0: note("fputs", std::fputs(in.text().c_str(), stream) >= 0 ? 1 : -1); break;
      case 1: {
        const std::string t = in.text();
        note("fwrite", static_cast<long long>(std::fwrite(t.data(), 1, t.size(), stream)));
        break;
      }
      case 2: {
        const std::string t = in.text();
        note("fprintf", std::fprintf(stream, "%s:%u", t.c_str(), in.byte()));
        break;
      }
      case 3:
        // A byte function on a wide stream is undefined; the C library
        // returns the byte and loses it.
        if (std::fwide(stream, 0) <= 0) note("fputc", std::fputc(static_cast<int>(' ' + in.byte() % 95), stream));
        break;
      case 4: note("fputws", std::fputws(widened(in.text()).c_str(), stream) >= 0 ? 1 : -1); break;
      case 5: {
        const std::wstring t = widened(in.text());
        note("fwprintf", std::fwprintf(stream, L"%ls/%u", t.c_str(), in.byte()));
        break;
      }
      case 6: note("fputwc", static_cast<long long>(std::fputwc(static_cast<wchar_t>(L'a' + in.byte() % 26), stream))); break;
      case 7: note("fwide0", std::fwide(stream, 0)); break;
      case 8: note("fwide+", std::fwide(stream, 1)); break;
      case 9: note("fwide-", std::fwide(stream, -1)); break;
      case 10: note("fflush", std::fflush(stream)); break;
      case 11: note("setvbuf-full", std::setvbuf(stream, buffer, _IOFBF, sizeof buffer) == 0 ? 0 : -1); break;
      case 12: note("setvbuf-none", std::setvbuf(stream, nullptr, _IONBF, 0) == 0 ? 0 : -1); break;
      case 13: note("setvbuf-line", std::setvbuf(stream, nullptr, _IOLBF, 0) == 0 ? 0 : -1); break;
      case 14: note("setvbuf-bad", std::setvbuf(stream, nullptr, 7, 0) == 0 ? 0 : -1); break;
      case 15:
        if (!trace.reopened) {
          trace.reopened = true;
          used = false;
          note("freopen", std::freopen(reopen_path.c_str(), "w", stream) == stream ? 1 : 0);
        }
        break;
      case 16:
        trace.closed = true;
        note("fclose", std::fclose(stream));
        break;
    }
  }
  return trace;
}

// The same operations on a plain FILE, and on the routed stdout inside a
// scenario of its own (the routing must be installed).
struct Outcome {
  std::string results;
  std::string bytes;  // before the reopen | after it
};

inline Outcome on_plain(const std::string& ops, const Files& files) {
  const std::string first = files.path("/plain");
  const std::string reopened = files.path("/plain-reopened");
  std::remove(reopened.c_str());
  std::FILE* file = std::fopen(first.c_str(), "w");
  if (!file) return {"no file", ""};
  const Trace trace = apply(ops, file, reopened);
  if (!trace.closed) std::fclose(file);
  return {trace.results, read_file(first) + "|" + read_file(reopened)};
}

inline Outcome on_routed(const std::string& ops, const Files& files) {
  const std::string reopened = files.path("/routed-reopened");
  std::remove(reopened.c_str());
  const auto context = std::make_shared<scenario::ScenarioContext>("model", scenario::SourcePosition{"model.cpp", 1, 1},
                                                                   std::make_shared<scenario::CaptureBuffer>());
  scenario::set_current_scenario_context(context);
  const Trace trace = apply(ops, stdout, reopened);
  scenario::set_current_scenario_context(nullptr);
  const scenario::SealedScenario sealed = context->seal();  // also closes the reopened file
  return {trace.results, std::string(sealed.output.view()) + "|" + read_file(reopened)};
}

}  // namespace stream_model
