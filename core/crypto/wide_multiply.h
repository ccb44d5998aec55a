#pragma once
// Whether 64 x 64 -> 128-bit products are one instruction here. They are on 64-bit hosts; on
// wasm32 they are emulated, so code for it works with 32 x 32 -> 64-bit products instead.
#include <cstdint>

#ifndef NALVEK_HAS_WIDE_MULTIPLY
#if defined(__SIZEOF_INT128__) && UINTPTR_MAX > 0xffffffffu
#define NALVEK_HAS_WIDE_MULTIPLY 1
#else
#define NALVEK_HAS_WIDE_MULTIPLY 0
#endif
#endif
