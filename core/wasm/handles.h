#pragma once
// The live Device objects of the loader, named by small integer handles so that a stale or
// forged handle is refused instead of touching freed memory.
#include <cstdint>
#include <memory>
#include <vector>

#include "device/device.h"

namespace nalvek::wasm {

class DeviceTable {
 public:
  uint32_t add(device::Device device);
  device::Device* find(uint32_t handle);
  void remove(uint32_t handle);

 private:
  std::vector<std::unique_ptr<device::Device>> slots_;  // handle = index + 1
};

DeviceTable& devices();

}  // namespace nalvek::wasm
