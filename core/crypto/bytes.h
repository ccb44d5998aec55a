#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace nalvek {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// Overwrites memory in a way the optimiser may not drop.
void secure_zero(void* data, std::size_t size);
// Room for `extra` more bytes at the end of `out`, growing at least twofold; a buffer outgrown is
// zeroed before it is freed.
void reserve_wiping(Bytes& out, std::size_t extra);
// Equal lengths and contents, in time that depends only on the lengths.
bool constant_time_equal(ByteView a, ByteView b);

// Owned bytes holding key material: zeroed when destroyed or reassigned.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : data_(size) {}
  explicit SecretBytes(ByteView bytes) : data_(bytes.begin(), bytes.end()) {}
  SecretBytes(const SecretBytes&) = default;
  SecretBytes(SecretBytes&& other) noexcept : data_(std::move(other.data_)) { other.data_.clear(); }
  SecretBytes& operator=(const SecretBytes& other) {
    if (this != &other) { wipe(); data_ = other.data_; }
    return *this;
  }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) { wipe(); data_ = std::move(other.data_); other.data_.clear(); }
    return *this;
  }
  ~SecretBytes() { wipe(); }

  uint8_t* data() { return data_.data(); }
  const uint8_t* data() const { return data_.data(); }
  std::size_t size() const { return data_.size(); }
  bool empty() const { return data_.empty(); }
  uint8_t& operator[](std::size_t i) { return data_[i]; }
  const uint8_t& operator[](std::size_t i) const { return data_[i]; }
  ByteView view() const { return {data_.data(), data_.size()}; }
  std::span<uint8_t> span() { return {data_.data(), data_.size()}; }
  operator ByteView() const { return view(); }
  bool operator==(const SecretBytes& other) const { return data_ == other.data_; }

 private:
  void wipe() { if (!data_.empty()) secure_zero(data_.data(), data_.size()); }
  std::vector<uint8_t> data_;
};

}  // namespace nalvek
