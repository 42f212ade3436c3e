// FlatIndex: objects owned elsewhere, found by a key they carry.
//
// One flat array of slots, open addressing with linear probing; each slot
// holds the full hash of its object's key and a pointer to the object. A
// lookup reads one short run of adjacent slots and then only the object
// whose hash matched. A chained table (std::unordered_map) also walks a
// node per entry it passes, and once the table outgrows the cache each of
// those is a miss: with thousands of stations polled in turn, that walk was
// the most expensive part of a poll.
//
// Entries are never removed one by one (the registries that use this only
// grow while they run); Clear forgets them all. At most half the slots are
// used, so a run of probes stays short.
//
// Not thread-safe: its owner's lock guards it with the objects it indexes.
// Objects must outlive their entries, and the key KeyOf gives for an object
// must not change while it is indexed.

#ifndef TCPMSG_PLATFORM_FLAT_INDEX_H_
#define TCPMSG_PLATFORM_FLAT_INDEX_H_

#include <cstddef>
#include <new>
#include <vector>

namespace tcpmsg {

// KeyOf: Key operator()(const T&) const. Hash: size_t operator()(const Key&)
// const. Keys compare with ==.
template <typename T, typename Key, typename KeyOf, typename Hash>
class FlatIndex {
 public:
  // The object indexed under key, or null.
  T* Find(const Key& key) const {
    if (slots_.empty()) return nullptr;
    const size_t hash = Hash()(key);
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.object == nullptr) return nullptr;
      if (slot.hash == hash && KeyOf()(*slot.object) == key) return slot.object;
    }
  }

  // Makes room for count objects in all, so that as many Inserts cannot
  // fail. False, with the index unchanged, when memory is short.
  bool Reserve(size_t count) {
    size_t size = slots_.empty() ? kMinSlots : slots_.size();
    while (size < 2 * count) size *= 2;
    if (size == slots_.size()) return true;
    std::vector<Slot> fresh;
    try {
      fresh.assign(size, Slot{});
    } catch (const std::bad_alloc&) {
      return false;
    }
    fresh.swap(slots_);
    for (const Slot& slot : fresh) {
      if (slot.object != nullptr) Place(slot);
    }
    return true;
  }

  // Indexes object, whose key is not indexed yet. Reserve must have made
  // room for it.
  void Insert(T* object) {
    Place(Slot{Hash()(KeyOf()(*object)), object});
    ++count_;
  }

  // Forgets every object; keeps the slots.
  void Clear() {
    for (Slot& slot : slots_) slot = Slot{};
    count_ = 0;
  }

  size_t size() const { return count_; }

 private:
  static constexpr size_t kMinSlots = 64;  // a power of two

  struct Slot {
    size_t hash = 0;
    T* object = nullptr;  // null: free
  };

  void Place(const Slot& entry) {
    const size_t mask = slots_.size() - 1;
    size_t i = entry.hash & mask;
    while (slots_[i].object != nullptr) i = (i + 1) & mask;
    slots_[i] = entry;
  }

  std::vector<Slot> slots_;  // size 0 or a power of two
  size_t count_ = 0;
};

}  // namespace tcpmsg

#endif  // TCPMSG_PLATFORM_FLAT_INDEX_H_
