#pragma once
// Wall-clock time for key-package and leaf-node lifetimes.
#include <cstdint>

namespace nalvek::device {

// Seconds since 1970.
using Clock = uint64_t (*)();

// Replaces the clock (tests pin it); nullptr restores the system clock.
void set_clock(Clock clock);
uint64_t now_seconds();

}  // namespace nalvek::device
