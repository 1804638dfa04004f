#pragma once
// Captured bytes in one block from malloc, grown with realloc. The C library
// grows a large block by remapping its pages instead of copying them, so an
// output that grows to any size never needs room for two copies of itself,
// as a doubling string does each time it outgrows its capacity.
//
// A block of a size that scenarios commonly print goes back to a small pool
// when its buffer lets go of it, and the next buffer starts in it: a run of
// printing scenarios then grows no fresh memory per scenario (each new
// mapping, its remaps as it grows and its unmapping take the process's
// memory-map lock and interrupt every core running one of its threads).
//
// While a run keeps its scenarios' outputs to its end (--show-output), a
// finished output in a pooled block moves into a shared area of large pages
// and its block goes back to the pool at once: the next scenario prints
// into memory already in use instead of faulting in fresh pages one by one,
// and the kept outputs cost a few large faults and one unmapping per area.

#include <cstddef>
#include <string_view>

namespace scenario {

struct KeptArea;

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  explicit ByteBuffer(std::string_view bytes) { append(bytes); }

  void append(std::string_view bytes);

  // For bytes kept long after they were written (a scenario's output at its
  // end): a block much larger than its bytes gives them a block of their
  // own size and goes back to the pool.
  void fit_if_loose();

  // For a scenario's output at its end: into a shared kept area while the
  // run keeps outputs (KeptOutputsScope) and the bytes fill a pooled block;
  // else fit_if_loose. The bytes and the noted UTF-8 validity stay.
  void settle();

  // Notes whether the bytes are well-formed UTF-8, for a reader that would
  // otherwise check them again: a scenario's worker checks its output at
  // its end, beside the other workers, instead of the report at the run's.
  void note_utf8_validity();
  // True only when noted and nothing was appended since.
  bool known_valid_utf8() const { return valid_utf8_; }

  std::string_view view() const { return {data_, size_}; }
  operator std::string_view() const { return view(); }  // NOLINT: reads like the bytes
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

  friend bool operator==(const ByteBuffer& a, std::string_view b) { return a.view() == b; }

 private:
  void release() noexcept;

  KeptArea* area_ = nullptr;  // the shared area holding the bytes, or none: data_ is the buffer's own
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool valid_utf8_ = false;
};

// While one lives, finished outputs settle into kept areas (see above).
// For a run whose records keep passing scenarios' outputs to its end; the
// last one to go lets go of the area being filled, which is unmapped once
// the last output in it is freed.
class KeptOutputsScope {
 public:
  explicit KeptOutputsScope(bool keeping);
  ~KeptOutputsScope();
  KeptOutputsScope(const KeptOutputsScope&) = delete;
  KeptOutputsScope& operator=(const KeptOutputsScope&) = delete;

 private:
  bool keeping_;
};

}  // namespace scenario
