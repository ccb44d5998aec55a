#pragma once
// The device's persistent records: a map of byte strings kept in ascending bytewise key order
// (a key that is a prefix of another comes first), which is also the order the saved state uses.
#include <algorithm>
#include <cstring>
#include <map>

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

  const Bytes* find(ByteView key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
  }
  bool contains(ByteView key) const { return find(key) != nullptr; }
  void put(Bytes key, Bytes value) { entries_.insert_or_assign(std::move(key), std::move(value)); }
  void erase(ByteView key) {
    auto it = entries_.find(key);
    if (it != entries_.end()) entries_.erase(it);
  }

  const Map& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }

 private:
  Map entries_;
};

}  // namespace nalvek::device
