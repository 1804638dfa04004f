#include "core/byte_buffer.hpp"

#include "text/utf8.hpp"

#include <sys/mman.h>

#include <cstdint>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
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

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooling = false;  // a pooled block would hide a use after free from the sanitizer
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPooling = false;
#else
constexpr bool kPooling = true;
#endif
#else
constexpr bool kPooling = true;
#endif

// Blocks between these sizes are pooled: below, the C library's own free
// lists serve as well; above, a block is a scenario's rare flood, whose
// pages go back to the system. A buffer takes a pooled block only once it
// outgrows kPoolFrom, so a scenario printing a line or two keeps a small one.
constexpr std::size_t kPoolFrom = std::size_t{16} << 10;
constexpr std::size_t kPooledMin = std::size_t{64} << 10;
constexpr std::size_t kPooledMax = std::size_t{4} << 20;
constexpr std::size_t kPoolBytes = std::size_t{32} << 20;
constexpr int kPoolSlots = 16;

struct Block {
  char* data;
  std::size_t capacity;
};

// Never destroyed, and only ever tried: a forked child whose parent's
// thread held the lock, or a thread that finds it busy, uses malloc and
// free as before.
class BlockPool {
 public:
  bool put(char* data, std::size_t capacity) noexcept {
    if (!kPooling || capacity < kPooledMin || capacity > kPooledMax) return false;
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || count_ == kPoolSlots || bytes_ + capacity > kPoolBytes) return false;
    blocks_[count_++] = {data, capacity};
    bytes_ += capacity;
    return true;
  }
  // The block put last among those that hold `wanted` bytes.
  bool take(std::size_t wanted, Block& block) noexcept {
    if (!kPooling) return false;
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    for (int i = count_; i-- > 0;) {
      if (blocks_[i].capacity < wanted) continue;
      block = blocks_[i];
      blocks_[i] = blocks_[--count_];
      bytes_ -= block.capacity;
      return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  Block blocks_[kPoolSlots]{};
  int count_ = 0;
  std::size_t bytes_ = 0;
};

// The capacity the last closed buffer of a poolable size came to: a buffer
// outgrowing kPoolFrom with no pooled block at hand starts at it, so that a
// run of scenarios that keep their output (--show-output) maps each one's
// block once instead of remapping it as it doubles.
std::atomic<std::size_t> g_recent_capacity{0};

// Outlives every thread, and needs no memory from the heap: its first use
// may come when a scenario has used it all up, in a release that cannot fail.
BlockPool& block_pool() {
  alignas(BlockPool) static unsigned char storage[sizeof(BlockPool)];
  static BlockPool* const pool = ::new (storage) BlockPool;
  return *pool;
}

}  // namespace

// At the start of its own mapping; the outputs follow it.
struct KeptArea {
  // The buffers whose bytes lie in it, and the store while it places bytes
  // into it: the last to let go unmaps it.
  std::atomic<std::size_t> holders{1};
  std::size_t mapped = 0;
};

namespace {

constexpr std::size_t kAreaBytes = std::size_t{32} << 20;
constexpr std::size_t kAreaStart = 64;  // past the header, on a cache line of its own

void let_go_of(KeptArea* area) noexcept {
  if (area->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  const std::size_t mapped = area->mapped;
  area->~KeptArea();
  (void)::munmap(area, mapped);
}

// Places kept outputs one after another in the area it fills. Its lock is
// only tried, as the pool's, and is held for the placing alone: the copy
// happens outside it.
class KeptStore {
 public:
  // Room for `size` bytes, with a hold on its area; null when none is at
  // hand (the lock stayed busy, no area could be mapped).
  char* place(std::size_t size, KeptArea*& area) noexcept {
    if (users_.load(std::memory_order_relaxed) == 0) return nullptr;
    std::unique_lock lock(mutex_, std::defer_lock);
    for (int tries = 0; !lock.try_lock(); ++tries)
      if (tries == 100) return nullptr;
    if (users_.load(std::memory_order_relaxed) == 0) return nullptr;
    // Whole cache lines: the next output starts on a line of its own.
    const std::size_t taken = (size + 63) & ~std::size_t{63};
    if (current_ == nullptr || current_->mapped - used_ < taken) {
      retire_locked();
      current_ = map_area();
      if (current_ == nullptr) return nullptr;
      used_ = kAreaStart;
    }
    char* at = reinterpret_cast<char*>(current_) + used_;
    used_ += taken;
    current_->holders.fetch_add(1, std::memory_order_relaxed);
    area = current_;
    return at;
  }

  void begin() {
    std::lock_guard lock(mutex_);
    users_.fetch_add(1, std::memory_order_relaxed);
  }
  void end() {
    std::lock_guard lock(mutex_);
    if (users_.fetch_sub(1, std::memory_order_relaxed) == 1) retire_locked();
  }

 private:
  static KeptArea* map_area() noexcept {
    void* mapped = ::mmap(nullptr, kAreaBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                          -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    ask_for_large_pages(static_cast<char*>(mapped), kAreaBytes);
    auto* area = new (mapped) KeptArea;
    area->mapped = kAreaBytes;
    return area;
  }
  void retire_locked() noexcept {
    if (current_ != nullptr) let_go_of(std::exchange(current_, nullptr));
  }

  std::mutex mutex_;
  KeptArea* current_ = nullptr;
  std::size_t used_ = 0;
  std::atomic<int> users_{0};  // the scopes alive; read first without the lock
};

KeptStore& kept_store() {
  static auto* store = new KeptStore;  // outlives every thread
  return *store;
}

}  // namespace

KeptOutputsScope::KeptOutputsScope(bool keeping) : keeping_(keeping && kPooling) {
  if (keeping_) kept_store().begin();
}

KeptOutputsScope::~KeptOutputsScope() {
  if (keeping_) kept_store().end();
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : area_(std::exchange(other.area_, nullptr)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      valid_utf8_(std::exchange(other.valid_utf8_, false)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    release();
    area_ = std::exchange(other.area_, nullptr);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    valid_utf8_ = std::exchange(other.valid_utf8_, false);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() { release(); }

void ByteBuffer::release() noexcept {
  if (area_ != nullptr)
    let_go_of(std::exchange(area_, nullptr));
  else if (data_ != nullptr && !block_pool().put(data_, capacity_))
    std::free(data_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  valid_utf8_ = false;
}

void ByteBuffer::append(std::string_view bytes) {
  if (bytes.empty()) return;
  valid_utf8_ = false;
  if (bytes.size() > capacity_ - size_) {
    constexpr std::size_t kFirstCapacity = 256;
    std::size_t wanted = std::max({size_ + bytes.size(), capacity_ * 2, kFirstCapacity});
    if (area_ != nullptr) {
      // Bytes in a kept area never grow there: they move into a block of their own.
      char* own = static_cast<char*>(std::malloc(wanted));
      if (own == nullptr) throw std::bad_alloc();
      std::memcpy(own, data_, size_);
      let_go_of(std::exchange(area_, nullptr));
      data_ = own;
      capacity_ = wanted;
    }
    if (Block pooled{}; wanted >= kPoolFrom && wanted <= kPooledMax && block_pool().take(wanted, pooled)) {
      if (size_ != 0) std::memcpy(pooled.data, data_, size_);
      const std::size_t size = size_;
      release();
      data_ = pooled.data;
      size_ = size;
      capacity_ = pooled.capacity;
    } else {
      if (wanted >= kPoolFrom && wanted < kPooledMax && capacity_ < kPoolFrom)
        wanted = std::max(wanted, std::min(g_recent_capacity.load(std::memory_order_relaxed), kPooledMax));
      void* grown = std::realloc(data_, wanted);
      if (grown == nullptr) throw std::bad_alloc();
      data_ = static_cast<char*>(grown);
      capacity_ = wanted;
      ask_for_large_pages(data_, capacity_);
    }
  }
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void ByteBuffer::note_utf8_validity() { valid_utf8_ = is_valid_utf8(view()); }

void ByteBuffer::fit_if_loose() {
  if (area_ != nullptr || capacity_ < kPooledMin) return;
  if (size_ > capacity_ / 4) {
    if (capacity_ <= kPooledMax) g_recent_capacity.store(capacity_, std::memory_order_relaxed);
    return;
  }
  ByteBuffer fitted;
  if (size_ != 0) {
    fitted.data_ = static_cast<char*>(std::malloc(size_));
    if (fitted.data_ == nullptr) return;  // kept loose: the bytes are there
    std::memcpy(fitted.data_, data_, size_);
    fitted.size_ = fitted.capacity_ = size_;
  }
  *this = std::move(fitted);
}

void ByteBuffer::settle() {
  if (area_ != nullptr || capacity_ < kPooledMin || capacity_ > kPooledMax || size_ == 0) return fit_if_loose();
  KeptArea* area = nullptr;
  char* at = kept_store().place(size_, area);
  if (at == nullptr) return fit_if_loose();
  g_recent_capacity.store(capacity_, std::memory_order_relaxed);
  std::memcpy(at, data_, size_);
  const std::size_t size = size_;
  const bool valid_utf8 = valid_utf8_;
  release();
  area_ = area;
  data_ = at;
  size_ = capacity_ = size;
  valid_utf8_ = valid_utf8;
}

}  // namespace scenario
