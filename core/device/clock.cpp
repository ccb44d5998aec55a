/*
 * Time is read through a replaceable function pointer that starts as the system clock and is never
 * null, so now_seconds calls it unchecked.
 */
#include "device/clock.h"

#include <chrono>

namespace nalvek::device {
namespace {

uint64_t system_seconds() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

Clock current_clock = system_seconds;

}  // namespace

void set_clock(Clock clock) { current_clock = clock ? clock : system_seconds; }
uint64_t now_seconds() { return current_clock(); }

}  // namespace nalvek::device
