/*
 * Keeps devices on the heap behind handles equal to slot index plus one, leaving 0 as no device.
 * Removal empties a slot without shifting the rest, so other handles hold; add fills the lowest
 * empty slot before growing.
 */
#include "wasm/handles.h"

namespace nalvek::wasm {

uint32_t DeviceTable::add(device::Device device) {
  auto object = std::make_unique<device::Device>(std::move(device));
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i]) {
      slots_[i] = std::move(object);
      return static_cast<uint32_t>(i + 1);
    }
  }
  slots_.push_back(std::move(object));
  return static_cast<uint32_t>(slots_.size());
}

device::Device* DeviceTable::find(uint32_t handle) {
  if (handle == 0 || handle > slots_.size()) return nullptr;
  return slots_[handle - 1].get();
}

void DeviceTable::remove(uint32_t handle) {
  if (handle != 0 && handle <= slots_.size()) slots_[handle - 1].reset();
}

DeviceTable& devices() {
  static DeviceTable table;
  return table;
}

}  // namespace nalvek::wasm
