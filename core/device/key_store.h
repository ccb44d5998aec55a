#pragma once
// The device's persistent records: a map of byte strings kept in ascending bytewise key order,
// which is also the order in which the saved state lists them.
#include <map>
#include <optional>

#include "crypto/bytes.h"

namespace nalvek::device {

class KeyStore {
 public:
  using Map = std::map<Bytes, Bytes>;

  const Bytes* find(ByteView key) const {
    auto it = entries_.find(Bytes(key.begin(), key.end()));
    return it == entries_.end() ? nullptr : &it->second;
  }
  bool contains(ByteView key) const { return find(key) != nullptr; }
  void put(Bytes key, Bytes value) { entries_.insert_or_assign(std::move(key), std::move(value)); }
  void erase(ByteView key) { entries_.erase(Bytes(key.begin(), key.end())); }

  const Map& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }

 private:
  Map entries_;
};

}  // namespace nalvek::device
