#include "crypto/bytes.h"

namespace nalvek {

void secure_zero(void* data, std::size_t size) {
  volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
  while (size--) *p++ = 0;
}

}  // namespace nalvek
