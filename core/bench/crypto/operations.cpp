/*
 * Builds the list of cryptographic calls that the benchmark programs time. Each entry is a closure
 * over inputs prepared when the list is made, so a timed call does the operation and little else.
 * The inputs come from a deterministic byte pattern and sit behind shared pointers, so copies of a
 * closure use the same data. Each closure ends by writing a byte taken from its result to one
 * volatile variable.
 */
#include "operations.h"

#include <memory>

#include "crypto/aes_gcm.h"
#include "crypto/ed25519.h"
#include "crypto/hpke.h"
#include "crypto/sha2.h"
#include "crypto/x25519.h"

namespace nalvek::bench {
namespace {

using namespace nalvek::crypto;

// Results land here so the optimiser cannot drop the calls.
volatile uint8_t sink;

void keep(const uint8_t* data) { sink = data[0]; }

Operation sha256_of(std::size_t n) {
  auto data = std::make_shared<Bytes>(pattern(n, 1));
  return {"sha256/" + std::to_string(n), n, [data] { keep(sha256(*data).data()); }};
}

// The key is expanded once, as a long-lived context does.
Operation gcm_seal_of(std::size_t n) {
  struct Inputs {
    Aes128Gcm aead;
    Bytes nonce, aad, data;
  };
  // Aes128Gcm has no public default constructor, so Inputs is built complete, with the aead from
  // create.
  auto in = std::make_shared<Inputs>(
      Inputs{Aes128Gcm::create(pattern(16, 2)).value(), pattern(12, 3), pattern(16, 4), pattern(n, 5)});
  return {"aes128gcm_seal/" + std::to_string(n), n, [in] { keep(in->aead.seal(in->nonce, in->aad, in->data).value().data()); }};
}

}  // namespace

Bytes pattern(std::size_t n, uint8_t seed) {
  Bytes out(n);
  // The cast keeps the low 8 bits: with seed 1 the bytes run 1, 32, 63, and index 9 gives 280 -
  // 256 = 24.
  for (std::size_t i = 0; i < n; ++i) out[i] = uint8_t(seed + i * 31);
  return out;
}

std::vector<Operation> crypto_operations() {
  std::vector<Operation> ops;
  for (std::size_t n : {64, 1024, 65536}) ops.push_back(sha256_of(n));
  for (std::size_t n : {200, 1024, 4096, 65536}) ops.push_back(gcm_seal_of(n));

  auto scalar = std::make_shared<Bytes>(pattern(32, 6)), point = std::make_shared<Bytes>(pattern(32, 7));
  ops.push_back({"x25519", 0, [scalar, point] { keep(x25519(*scalar, *point).value().data()); }});

  auto seed = std::make_shared<Bytes>(pattern(32, 8)), message = std::make_shared<Bytes>(pattern(100, 9));
  ops.push_back({"ed25519_sign", 0, [seed, message] { keep(ed25519_sign(*seed, *message).value().data()); }});
  // Key and signature are made once here so that only the check is timed.
  auto public_key = std::make_shared<Key32>(ed25519_public(*seed).value());
  auto signature = std::make_shared<Signature64>(ed25519_sign(*seed, *message).value());
  ops.push_back({"ed25519_verify", 0, [public_key, message, signature] {
                   sink = ed25519_verify(*public_key, *message, *signature);
                 }});

  struct Hpke {
    hpke::KeyPair recipient;
    Bytes info, aad, message;
    hpke::Sealed sealed;
  };
  auto h = std::make_shared<Hpke>();
  h->recipient = hpke::derive_key_pair(pattern(32, 10)).value();
  h->info = pattern(16, 11);
  h->aad = pattern(16, 12);
  h->message = pattern(32, 13);
  // Sealed last, since it uses the fields above; hpke_open_32 opens this one message on each call.
  h->sealed = hpke::seal(h->recipient.public_key, h->info, h->aad, h->message).value();
  ops.push_back({"hpke_seal_32", 0, [h] {
                   keep(hpke::seal(h->recipient.public_key, h->info, h->aad, h->message).value().ciphertext.data());
                 }});
  ops.push_back({"hpke_open_32", 0, [h] {
                   keep(hpke::open(h->sealed.enc, h->recipient.private_key, h->info, h->aad, h->sealed.ciphertext)
                            .value()
                            .data());
                 }});
  return ops;
}

}  // namespace nalvek::bench
