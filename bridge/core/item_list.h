// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// ItemList: the owning list that holds the bridge's sessions, units and
// services. New items go in front, so position 0 is always the item added
// last. Access is by position. Items are owned through Owner: a unique
// pointer, or a shared one where a caller may keep an item alive after its
// removal (the sessions).
#ifndef TAVREN_CORE_ITEM_LIST_H_
#define TAVREN_CORE_ITEM_LIST_H_

#include <cstdint>
#include <deque>
#include <memory>

namespace tavren {

template <typename T, typename Owner = std::unique_ptr<T>>
class ItemList {
 public:
  void Push(Owner item) { items_.push_front(std::move(item)); }

  // The item at a position, or nullptr when the position names none.
  T* Get(int64_t position) const {
    if (position < 0 || position >= static_cast<int64_t>(items_.size())) return nullptr;
    return items_[static_cast<size_t>(position)].get();
  }

  // The owner at a position (a copy, for a shared owner), or an empty one.
  Owner Share(int64_t position) const {
    if (position < 0 || position >= static_cast<int64_t>(items_.size())) return Owner();
    return items_[static_cast<size_t>(position)];
  }

  // The position of an item, or -1 when it is not in the list.
  int32_t PositionOf(const T* item) const {
    for (size_t position = 0; position < items_.size(); ++position) {
      if (items_[position].get() == item) return static_cast<int32_t>(position);
    }
    return -1;
  }

  bool Remove(int64_t position) {
    if (position < 0 || position >= static_cast<int64_t>(items_.size())) return false;
    items_.erase(items_.begin() + position);
    return true;
  }

  void Clear() { items_.clear(); }
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }

 private:
  std::deque<Owner> items_;
};

}  // namespace tavren

#endif  // TAVREN_CORE_ITEM_LIST_H_
