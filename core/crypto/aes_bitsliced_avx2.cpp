// The sixteen-block batch, compiled for AVX2 (256-bit planes); picked at run time where the
// processor has it.
#include "crypto/aes_bitsliced.h"
#include "crypto/aes_rounds.h"

namespace nalvek::crypto::detail {

void aes128_encrypt_batch_avx2(const AesRoundKeys& keys, uint8_t blocks[16 * 16]) {
  encrypt_batch<V256>(keys, blocks);
}

}  // namespace nalvek::crypto::detail
