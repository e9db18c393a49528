#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ZarnKit/Foundation/SharedRows.h"

namespace zarn {

// Entries kept one per key, in the order of their keys, brought up to date with a new
// order pass by pass. While the new order lists the kept keys slot by slot, the entries
// stay in place and only the changed ones are patched; otherwise a new list takes each
// kept entry from its old slot and starts the others empty. The list may be shared with a
// reader (a save in flight): a kept entry is then copied rather than moved, and a patch
// goes to a copy of the list. Held as SharedRows, the entries are shared with whoever was
// handed the list, and only a patched one is copied.
template <class Entry, class Entries = std::vector<Entry>>
class KeptList {
 public:
  static constexpr bool sharesRows = std::is_same_v<Entries, SharedRows<Entry>>;

  // One pass over a new order. The caller visits each listed key in order with `next`,
  // then calls `finish` before it patches the fresh entries.
  class Pass {
   public:
    // Whether the listed keys are the kept ones, slot by slot: the entries stay in place.
    bool aligned() const { return aligned_; }
    std::size_t listed() const { return listed_; }
    // The slot of the key last given to `next`.
    std::size_t slot() const { return slot_ - 1; }

    // The order's next listed key. Aligned, its entry stays in its slot and is kept when
    // `keep`; otherwise it comes to its new slot from its old one when `keep` and the key
    // had one, else an empty entry starts there. Whether the entry was kept.
    bool next(const std::string& key, bool keep) {
      ++slot_;
      if (aligned_) return keep;
      auto old = keep ? oldSlots_.find(key) : oldSlots_.end();
      keep = old != oldSlots_.end();
      if (!keep) rebuilt_.emplace_back();
      else if constexpr (sharesRows) rebuilt_.shareBack(*list_.entries_, old->second);
      else if (movable_) rebuilt_.push_back(std::move((*list_.entries_)[old->second]));
      else rebuilt_.push_back((*list_.entries_)[old->second]);
      rebuiltKeys_.push_back(key);
      return keep;
    }
    // The entry `next` placed in the new list, to change (a shared one is copied first),
    // or to read; only while not aligned.
    Entry& placed() {
      if constexpr (sharesRows) return rebuilt_.edit(rebuilt_.size() - 1);
      else return rebuilt_.back();
    }
    const Entry& placedAsIs() const { return rebuilt_.back(); }

    // The new list, when there is one, replaces the kept one.
    void finish() {
      if (aligned_) return;
      list_.entries_ = std::make_shared<Entries>(std::move(rebuilt_));
      list_.keys_ = std::move(rebuiltKeys_);
    }

   private:
    friend class KeptList;
    explicit Pass(KeptList& list) : list_(list) {}

    KeptList& list_;
    bool aligned_ = false;
    bool movable_ = false;
    std::size_t listed_ = 0;
    std::size_t slot_ = 0;
    std::map<std::string, std::size_t> oldSlots_;
    Entries rebuilt_;
    std::vector<std::string> rebuiltKeys_;
  };

  // Starts a pass over the keys of `order` that `listed(key)` admits. Unless `patchable`,
  // or before the first pass, a new list is built whatever the keys.
  template <class Listed>
  Pass pass(const std::vector<std::string>& order, Listed&& listed, bool patchable = true) {
    Pass pass(*this);
    pass.aligned_ = patchable && entries_ != nullptr;
    for (const auto& key : order) {
      if (!listed(key)) continue;
      pass.aligned_ = pass.aligned_ && pass.listed_ < keys_.size() && keys_[pass.listed_] == key;
      ++pass.listed_;
    }
    pass.aligned_ = pass.aligned_ && pass.listed_ == keys_.size();
    if (!pass.aligned_) {
      for (std::size_t slot = 0; slot < keys_.size(); ++slot) pass.oldSlots_.emplace(keys_[slot], slot);
      pass.movable_ = entries_ && entries_.use_count() == 1;
      pass.rebuilt_.reserve(pass.listed_);
      pass.rebuiltKeys_.reserve(pass.listed_);
    }
    return pass;
  }

  // The entries, none before the first pass.
  const Entries& entries() const { return entries_ ? *entries_ : none(); }
  const std::vector<std::string>& keys() const { return keys_; }
  // The entries, held for a reader: a later patch leaves them as they are.
  std::shared_ptr<const Entries> shared() const { return entries_; }

  // The entry in `slot` to change; while a reader holds the list, of a copy.
  Entry& patch(std::size_t slot) {
    if constexpr (sharesRows) return patchAll().edit(slot);
    else return patchAll()[slot];
  }
  // `slot` takes `entry`, the one there dropped uncopied.
  void replace(std::size_t slot, Entry entry) {
    if constexpr (sharesRows) patchAll().set(slot, std::move(entry));
    else patchAll()[slot] = std::move(entry);
  }
  // The whole list to change in place; its length and order stay.
  Entries& patchAll() {
    if (!entries_) entries_ = std::make_shared<Entries>();
    else if (entries_.use_count() > 1) entries_ = std::make_shared<Entries>(*entries_);
    return *entries_;
  }

 private:
  static const Entries& none() {
    static const Entries empty;
    return empty;
  }

  std::shared_ptr<Entries> entries_;
  std::vector<std::string> keys_;
};

}  // namespace zarn
