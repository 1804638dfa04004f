#pragma once
// A first-in first-out queue that keeps its storage: once it has held as
// many items as are ever waiting at a time, pushing allocates nothing
// (std::deque allocates and frees a block every few items).

#include <cstddef>
#include <utility>
#include <vector>

namespace scenario {

template <class T>
class FifoQueue {
 public:
  bool empty() const { return head_ == items_.size(); }
  std::size_t size() const { return items_.size() - head_; }
  T& front() { return items_[head_]; }
  // Room for `n` items waiting at once, made now: pushes up to it allocate
  // nothing.
  void reserve(std::size_t n) { items_.reserve(n); }

  void push_back(T item) {
    if (head_ != 0 && head_ == items_.size()) clear();
    items_.push_back(std::move(item));
  }

  T pop_front() {
    T item = std::move(items_[head_++]);
    if (head_ == items_.size()) {
      clear();
    } else if (head_ >= kCompactAfter && head_ * 2 >= items_.size()) {
      // A queue that never runs empty drops its taken items now and then.
      items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    return item;
  }

 private:
  void clear() {
    items_.clear();
    head_ = 0;
  }

  static constexpr std::size_t kCompactAfter = 64;

  std::vector<T> items_;
  std::size_t head_ = 0;
};

}  // namespace scenario
