#include "core/byte_buffer.hpp"

#include <sys/mman.h>

#include <cstdint>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace scenario {
namespace {

// A block of many megabytes is a mapping of its own: asked to, the kernel
// backs it with 2 MiB pages, one fault where 512 small pages take one each
// (256 MiB of output took 65,000 faults, more time than copying it). The
// advice covers the whole mapping: a part of it would split the mapping in
// two, and the C library could no longer grow it in place with mremap.
void ask_for_large_pages(char* data, std::size_t capacity) {
  constexpr std::size_t kLargePage = std::size_t{2} << 20;
  constexpr std::uintptr_t kPage = 4096;
  if (capacity < 4 * kLargePage) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + capacity + kPage - 1) & ~(kPage - 1);
  (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() { std::free(data_); }

void ByteBuffer::append(std::string_view bytes) {
  if (bytes.empty()) return;
  if (bytes.size() > capacity_ - size_) {
    constexpr std::size_t kFirstCapacity = 256;
    const std::size_t wanted = std::max({size_ + bytes.size(), capacity_ * 2, kFirstCapacity});
    void* grown = std::realloc(data_, wanted);
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = wanted;
    ask_for_large_pages(data_, capacity_);
  }
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

}  // namespace scenario
