#pragma once
// The device's persistent records: a map of byte strings kept in ascending bytewise key order
// (a key that is a prefix of another comes first), which is also the order the saved state uses.
// Values hold private keys and group secrets, so every value is zeroed when it is replaced, erased
// or dropped with the store: an epoch left behind must not live on in freed memory. The store also
// names the keys put or erased since it was filled, so that only those records need saving.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "crypto/bytes.h"

namespace nalvek::device {

struct BytewiseLess {
  using is_transparent = void;
  bool operator()(ByteView a, ByteView b) const {
    const std::size_t common = std::min(a.size(), b.size());
    const int order = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
    return order < 0 || (order == 0 && a.size() < b.size());
  }
};

class KeyStore {
 public:
  using Map = std::map<Bytes, Bytes, BytewiseLess>;
  using Keys = std::set<Bytes, BytewiseLess>;

  KeyStore() = default;
  KeyStore(const KeyStore&) = delete;
  KeyStore& operator=(const KeyStore&) = delete;
  KeyStore(KeyStore&& other) noexcept = default;
  KeyStore& operator=(KeyStore&& other) noexcept {
    if (this != &other) {
      wipe_all();
      entries_ = std::move(other.entries_);
      changed_ = std::move(other.changed_);
    }
    return *this;
  }
  ~KeyStore() { wipe_all(); }

  const Bytes* find(ByteView key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
  }
  bool contains(ByteView key) const { return find(key) != nullptr; }
  void put(Bytes key, Bytes value) {
    changed_.insert(key);
    auto [it, added] = entries_.try_emplace(std::move(key));
    if (!added) wipe(it->second);
    it->second = std::move(value);
  }
  void erase(ByteView key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return;
    changed_.emplace(key.begin(), key.end());
    wipe(it->second);
    entries_.erase(it);
  }

  const Map& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }

  // Keys put or erased since the store was filled (erased ones are no longer in entries()).
  const Keys& changed() const { return changed_; }
  // What was put so far is the store as loaded: only later changes count.
  void forget_changes() { changed_.clear(); }

 private:
  static void wipe(Bytes& value) { secure_zero(value.data(), value.size()); }
  void wipe_all() {
    for (auto& entry : entries_) wipe(entry.second);
  }

  Map entries_;
  Keys changed_;
};

}  // namespace nalvek::device
