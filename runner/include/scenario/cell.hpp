/*
 * Access goes through guard objects: read() and update() test the cell's reader count and update
 * flag, then return a guard that marks the cell when built and unmarks it when destroyed. Guards
 * point back into the cell, so it must outlive them and stay where it is.
 */
#pragma once
// A single-threaded cell with checked access: any number of read accesses at
// once, or one update access and nothing else. A conflicting access is a
// failed check at the place that asked for it.

#include <cstddef>
#include <string>
#include <utility>

#include "scenario/failure.hpp"
#include "scenario/source_position.hpp"

namespace scenario {

inline constexpr std::string_view cell_held_for_update_message =
    "exclusive cell is held for update: read access refused";
inline constexpr std::string_view cell_already_held_message =
    "exclusive cell is already held: update access refused";

template <class T>
class ExclusiveCell {
 public:
  class Read {
   public:
    const T& operator*() const { return cell_->value_; }
    const T* operator->() const { return &cell_->value_; }
    // Emptying the source leaves one guard to give the count back; a moved-from guard must not be
    // dereferenced, its pointer being null.
    Read(Read&& o) noexcept : cell_(std::exchange(o.cell_, nullptr)) {}
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;
    Read& operator=(Read&&) = delete;
    ~Read() {
      if (cell_) --cell_->readers_;
    }

   private:
    friend class ExclusiveCell;
    explicit Read(const ExclusiveCell* c) : cell_(c) { ++cell_->readers_; }
    const ExclusiveCell* cell_;
  };

  class Update {
   public:
    T& operator*() const { return cell_->value_; }
    T* operator->() const { return &cell_->value_; }
    Update(Update&& o) noexcept : cell_(std::exchange(o.cell_, nullptr)) {}
    Update(const Update&) = delete;
    Update& operator=(const Update&) = delete;
    Update& operator=(Update&&) = delete;
    ~Update() {
      // A plain flag is enough, since update() admits one holder at a time.
      if (cell_) cell_->updating_ = false;
    }

   private:
    friend class ExclusiveCell;
    explicit Update(ExclusiveCell* c) : cell_(c) { cell_->updating_ = true; }
    ExclusiveCell* cell_;
  };

  ExclusiveCell() = default;
  explicit ExclusiveCell(T value) : value_(std::move(value)) {}

  Read read(SourcePosition where = SCENARIO_HERE) const {
    if (updating_) raise_failure(std::string(cell_held_for_update_message), where);
    return Read(this);
  }
  Update update(SourcePosition where = SCENARIO_HERE) {
    // Two live Reads make readers_ 2, so this refuses until both are gone; a Read held by the
    // caller itself counts too.
    if (updating_ || readers_ > 0) raise_failure(std::string(cell_already_held_message), where);
    return Update(this);
  }

 private:
  T value_{};
  // Mutable because read() is const yet its guards still count themselves here.
  mutable std::size_t readers_ = 0;
  mutable bool updating_ = false;
};

}  // namespace scenario
