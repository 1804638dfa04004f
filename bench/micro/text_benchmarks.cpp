// The runner's hot text paths, one benchmark family each, over inputs shaped
// like captured scenario output: plain ASCII lines, lines with bytes to
// escape, multi-byte UTF-8, and bytes that are not valid UTF-8.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "console/console_text.hpp"
#include "scenario/text_form.hpp"
#include "text/json.hpp"
#include "text/siphash.hpp"
#include "text/utf8.hpp"
#include "text/xml.hpp"

namespace {

// Times text escaping, UTF-8 checking and repair, number formatting and hashing with Google
// Benchmark. Each text benchmark builds its input before the timed loop, makes one pass over it
// per iteration and hands the input size to finish for a bytes-per-second figure. Shape and size
// travel as two integer arguments, shape first, and input_for reads them back in that order.
// Number formatting and the chained hash step take no arguments and count items instead.
enum Shape : int { Ascii, Escapes, Multibyte, Invalid };

// `size` bytes of lines in the given shape; the lines are 64 bytes long.
std::string sample(Shape shape, std::size_t size) {
  std::string line;
  switch (shape) {
    case Ascii:
      line = "test recipient_summary ... ok, item count 3 of 3 (all shipped)\n";
      break;
    case Escapes:
      // Holds quotes, backslashes and control bytes, which JSON must escape, "]]>", which would
      // end a CDATA section early, and \x01, which XML 1.0 does not allow.
      line = "\x1b[31m\"quoted\"\tpath\\to\\file ]]> <?xml \r\x01\x7f end of line 0123\n";
      break;
    case Multibyte:
      // The literal is split before "e ok" because a hex escape takes every hex digit after it:
      // joined, \x9fe would be one value too large for a char.
      line = "caf\xc3\xa9 na\xc3\xafve \xe2\x82\xac 12 \xf0\x9f\x93\xa6 parcel \xe6\x97\xa5\xe6\x9c\xac stra\xc3\x9f" "e ok\n";
      break;
    case Invalid:
      // In order: two bytes that never occur in UTF-8, a lead byte without its continuation, an
      // encoded surrogate, and a code point above U+10FFFF.
      line = "bytes \xff\xfe broken \xc3 tail \xed\xa0\x80 surrogate \xf4\x90\x80\x80 past the end\n";
      break;
  }
  std::string text;
  // The loop overshoots by less than one line, so this room avoids regrowth before the cut to
  // exactly size bytes.
  text.reserve(size + line.size());
  while (text.size() < size) text += line;
  text.resize(size);
  return text;
}

// Registers 12 runs, four shapes times 64 bytes, 4 KiB and 1 MiB.
void shapes_and_sizes(benchmark::internal::Benchmark* b) {
  for (int shape : {Ascii, Escapes, Multibyte, Invalid})
    for (int size : {64, 4096, 1 << 20}) b->Args({shape, size});
}

std::string input_for(const benchmark::State& state) {
  return sample(static_cast<Shape>(state.range(0)), static_cast<std::size_t>(state.range(1)));
}

// Call it after the loop: the library wants the total, so 1000 iterations over 4096 bytes report
// 4,096,000. Input bytes count, not the output's.
void finish(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_JsonEscape(benchmark::State& state) {
  const std::string input = input_for(state);
  for (auto _ : state) benchmark::DoNotOptimize(scenario::json_escape(input));
  finish(state, input.size());
}
BENCHMARK(BM_JsonEscape)->Apply(shapes_and_sizes);

void BM_JsonAppendEscapedValid(benchmark::State& state) {
  const std::string input = input_for(state);
  // Lives outside the loop so that its buffer can be reused, which keeps most of the allocation
  // cost out of the timing.
  std::string out;
  for (auto _ : state) {
    out.clear();
    scenario::append_json_escaped(out, input);
    benchmark::DoNotOptimize(out.data());
  }
  finish(state, input.size());
}
BENCHMARK(BM_JsonAppendEscapedValid)->ArgsProduct({{Ascii, Escapes, Multibyte}, {64, 4096, 1 << 20}});

void BM_Cdata(benchmark::State& state) {
  const std::string input = input_for(state);
  for (auto _ : state) benchmark::DoNotOptimize(scenario::cdata(input));
  finish(state, input.size());
}
BENCHMARK(BM_Cdata)->Apply(shapes_and_sizes);

void BM_IsValidUtf8(benchmark::State& state) {
  const std::string input = input_for(state);
  for (auto _ : state) benchmark::DoNotOptimize(scenario::is_valid_utf8(input));
  finish(state, input.size());
}
// Invalid input is rejected at its first bad byte, which says nothing.
BENCHMARK(BM_IsValidUtf8)->ArgsProduct({{Ascii, Escapes, Multibyte}, {64, 4096, 1 << 20}});

void BM_RepairUtf8(benchmark::State& state) {
  const std::string input = input_for(state);
  for (auto _ : state) benchmark::DoNotOptimize(scenario::repair_utf8(input));
  finish(state, input.size());
}
BENCHMARK(BM_RepairUtf8)->Apply(shapes_and_sizes);

void BM_QuotedText(benchmark::State& state) {
  const std::string input = input_for(state);
  for (auto _ : state) benchmark::DoNotOptimize(scenario::quoted_text(input));
  finish(state, input.size());
}
BENCHMARK(BM_QuotedText)->ArgsProduct({{Ascii, Escapes, Multibyte}, {64, 4096, 1 << 20}});

void BM_FormatThousands(benchmark::State& state) {
  const double values[] = {0.0, 12.5, 1234.56, 987654321.25, 12345678901234.0};
  for (auto _ : state)
    for (const double v : values) benchmark::DoNotOptimize(scenario::format_thousands(v));
  // Five values are formatted per iteration, so the rate is per number, not per round.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * std::size(values)));
}
BENCHMARK(BM_FormatThousands);

// The shuffle hashes the names as one stream, then takes 16-byte steps.
void BM_SipHashBytes(benchmark::State& state) {
  // The only argument here is the size, so input_for, which expects a shape first, does not fit.
  const std::string input = sample(Ascii, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    scenario::SipHasher13 h;
    h.write(input);
    benchmark::DoNotOptimize(h.finish());
  }
  finish(state, input.size());
}
BENCHMARK(BM_SipHashBytes)->Arg(16)->Arg(64)->Arg(4096)->Arg(1 << 20);

void BM_SipHashShuffleStep(benchmark::State& state) {
  // Each result becomes the next input, so the steps cannot overlap or be hoisted out of the loop,
  // and the time is that of one dependent step.
  std::uint64_t s = 42;
  for (auto _ : state) {
    scenario::SipHasher13 h;
    h.write_u64(s);
    h.write_u64(0x9e3779b97f4a7c15ULL);
    s = h.finish();
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_SipHashShuffleStep);

}  // namespace

BENCHMARK_MAIN();
