// Each primitive beside OpenSSL's counterpart, measured in the same run; a table of ratios follows
// Google Benchmark's own report. Our side is the operation list shared with the wasm32 build.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <cstdio>
#include <map>
#include <string>

#include "operations.h"

namespace {

using namespace nalvek;
using bench::pattern;

// ---- SHA-256 ----

void openssl_sha256(benchmark::State& state) {
  Bytes data = pattern(state.range(0), 1);
  uint8_t out[32];
  for (auto _ : state) {
    EVP_Digest(data.data(), data.size(), out, nullptr, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// ---- AES-128-GCM seal, key schedule done once as a long-lived context would ----

void openssl_gcm_seal(benchmark::State& state) {
  // Seeds 2 to 5 are those of gcm_seal_of, so both sides seal the same data under the same key,
  // nonce and associated data.
  Bytes key = pattern(16, 2), nonce = pattern(12, 3), aad = pattern(16, 4), data = pattern(state.range(0), 5);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Sets cipher and key without a nonce, so the key expansion happens here, outside the timing.
  EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, key.data(), nullptr);
  for (auto _ : state) {
    // Allocated in the loop because Aes128Gcm::seal also returns a fresh buffer; both sides pay
    // for the allocation.
    Bytes out(data.size() + 16);
    int len = 0;
    // Null cipher and key keep those already set; only the nonce changes, which starts a new
    // message.
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data());
    EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), int(aad.size()));
    EVP_EncryptUpdate(ctx, out.data(), &len, data.data(), int(data.size()));
    // GCM writes no bytes here, but the tag can only be fetched once the message is finalised.
    EVP_EncryptFinal_ex(ctx, out.data() + len, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + data.size());
    benchmark::DoNotOptimize(out);
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// ---- X25519 ----

EVP_PKEY* x25519_key(uint8_t seed) {
  Bytes raw = pattern(32, seed);
  return EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size());
}

void openssl_x25519(benchmark::State& state) {
  EVP_PKEY* mine = x25519_key(6);
  EVP_PKEY* peer = x25519_key(7);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(mine, nullptr);
  EVP_PKEY_derive_init(ctx);
  EVP_PKEY_derive_set_peer(ctx, peer);
  uint8_t out[32];
  for (auto _ : state) {
    // Holds the buffer's capacity on entry and the secret's length on return, so it is set again
    // for each call.
    std::size_t len = 32;
    EVP_PKEY_derive(ctx, out, &len);
    benchmark::DoNotOptimize(out);
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(mine);
}

// ---- Ed25519 ----

EVP_PKEY* ed25519_key() {
  Bytes seed = pattern(32, 8);
  return EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
}

void openssl_ed25519_sign(benchmark::State& state) {
  EVP_PKEY* key = ed25519_key();
  Bytes message = pattern(100, 9);
  uint8_t sig[64];
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t len = 64;
    // The digest stays null because Ed25519 does its own hashing, and the one-shot EVP_DigestSign
    // is used because the scheme takes the whole message at once.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(ctx, sig, &len, message.data(), message.size());
    EVP_MD_CTX_free(ctx);
    benchmark::DoNotOptimize(sig);
  }
  EVP_PKEY_free(key);
}

void openssl_ed25519_verify(benchmark::State& state) {
  EVP_PKEY* key = ed25519_key();
  Bytes message = pattern(100, 9);
  uint8_t sig[64];
  std::size_t len = 64;
  // One signature is made before the loop and checked in each iteration; the private key object
  // also holds the public half that verification needs.
  EVP_MD_CTX* sign_ctx = EVP_MD_CTX_new();
  EVP_DigestSignInit(sign_ctx, nullptr, nullptr, nullptr, key);
  EVP_DigestSign(sign_ctx, sig, &len, message.data(), message.size());
  EVP_MD_CTX_free(sign_ctx);
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key);
    benchmark::DoNotOptimize(EVP_DigestVerify(ctx, sig, 64, message.data(), message.size()));
    EVP_MD_CTX_free(ctx);
  }
  EVP_PKEY_free(key);
}

// ---- HPKE (OpenSSL 3.0 has none: compared with the sum of the OpenSSL steps it is made of) ----

void openssl_hkdf(ByteView ikm, uint8_t* out, std::size_t length) {
  // The info is the first 16 bytes of the key material, so ikm must hold at least that many. No
  // salt or mode is set, which leaves HKDF at extract-then-expand. The length parameter is a
  // by-value copy because derive writes the output size back through the pointer.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  EVP_PKEY_derive_init(ctx);
  EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256());
  EVP_PKEY_CTX_set1_hkdf_key(ctx, ikm.data(), int(ikm.size()));
  EVP_PKEY_CTX_add1_hkdf_info(ctx, ikm.data(), 16);
  EVP_PKEY_derive(ctx, out, &length);
  EVP_PKEY_CTX_free(ctx);
}

// The OpenSSL work of one seal or open: two X25519 multiplications (a public key from a private
// one, and the shared secret), the seven HKDF calls of the KEM and the key schedule, and the AEAD.
void openssl_hpke_equivalent(benchmark::State& state) {
  // The recipient's key is long-lived and made once; the ephemeral one is made per message inside
  // the loop, so computing its public key is timed.
  EVP_PKEY* recipient = x25519_key(10);
  Bytes key = pattern(16, 2), nonce = pattern(12, 3), aad = pattern(16, 12), message = pattern(32, 13);
  for (auto _ : state) {
    EVP_PKEY* ephemeral = x25519_key(14);
    uint8_t public_key[32], shared[32], okm[32];
    std::size_t len = 32;
    EVP_PKEY_get_raw_public_key(ephemeral, public_key, &len);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(ephemeral, nullptr);
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, recipient);
    len = 32;
    EVP_PKEY_derive(ctx, shared, &len);
    EVP_PKEY_CTX_free(ctx);
    // Only the cost counts: the seven calls take the same input, and okm is not fed to the cipher,
    // which uses the fixed key above.
    for (int i = 0; i < 7; ++i) openssl_hkdf({shared, 32}, okm, 32);
    EVP_CIPHER_CTX* aead = EVP_CIPHER_CTX_new();
    Bytes out(message.size() + 16);
    int n = 0;
    // Key and nonce are set together on a new context, since each HPKE message has its own key;
    // the key expansion is therefore timed, unlike in openssl_gcm_seal.
    EVP_EncryptInit_ex(aead, EVP_aes_128_gcm(), nullptr, key.data(), nonce.data());
    EVP_EncryptUpdate(aead, nullptr, &n, aad.data(), int(aad.size()));
    EVP_EncryptUpdate(aead, out.data(), &n, message.data(), int(message.size()));
    EVP_EncryptFinal_ex(aead, out.data() + n, &n);
    EVP_CIPHER_CTX_ctrl(aead, EVP_CTRL_GCM_GET_TAG, 16, out.data() + message.size());
    EVP_CIPHER_CTX_free(aead);
    EVP_PKEY_free(ephemeral);
    benchmark::DoNotOptimize(out);
  }
  EVP_PKEY_free(recipient);
}


// Names pair with the operation list by what follows the prefix. Google Benchmark appends each
// argument, so Arg(64) gives openssl/sha256/64, the partner of ours/sha256/64; a size missing on
// either side gets no row in the summary.
BENCHMARK(openssl_sha256)->Name("openssl/sha256")->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(openssl_gcm_seal)->Name("openssl/aes128gcm_seal")->Arg(200)->Arg(1024)->Arg(4096)->Arg(65536);
BENCHMARK(openssl_x25519)->Name("openssl/x25519");
BENCHMARK(openssl_ed25519_sign)->Name("openssl/ed25519_sign");
BENCHMARK(openssl_ed25519_verify)->Name("openssl/ed25519_verify");
BENCHMARK(openssl_hpke_equivalent)->Name("openssl/hpke_seal_32");
BENCHMARK(openssl_hpke_equivalent)->Name("openssl/hpke_open_32");

// Keeps each run's time per iteration so the summary can pair ours with OpenSSL's.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  CollectingReporter() : ConsoleReporter(OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      // The adjusted time is per iteration in the run's own unit, so dividing by the unit's
      // multiplier gives seconds: 2500 ns / 1e9 = 2.5e-6 s. A repeated name overwrites the earlier
      // run.
      seconds_[run.benchmark_name()] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const std::map<std::string, double>& seconds() const { return seconds_; }

 private:
  std::map<std::string, double> seconds_;
};

// "sha256/1024" -> 1024 bytes; operations without a size give 0.
std::size_t bytes_of(const std::string& name) {
  auto slash = name.rfind('/');
  if (slash == std::string::npos) return 0;
  return std::size_t(std::stoul(name.substr(slash + 1)));
}

void print_summary(const std::map<std::string, double>& seconds) {
  double hz = benchmark::CPUInfo::Get().cycles_per_second;
  std::printf("\n%-26s %14s %14s %9s %10s\n", "operation", "ours", "openssl", "ratio", "ours c/B");
  for (const auto& [name, ours] : seconds) {
    if (name.rfind("ours/", 0) != 0) continue;
    std::string op = name.substr(5);
    auto theirs = seconds.find("openssl/" + op);
    if (theirs == seconds.end()) continue;
    std::size_t bytes = op.find("hpke") == std::string::npos ? bytes_of(op) : 0;
    char ours_text[32], theirs_text[32], cpb[16] = "";
    if (bytes > 0) {
      // With 1024 bytes in 1 us the rate is 1024 MB/s, and at 3 GHz the cost is 1e-6 * 3e9 / 1024
      // = 2.9 cycles per byte.
      std::snprintf(ours_text, sizeof ours_text, "%.1f MB/s", bytes / ours / 1e6);
      std::snprintf(theirs_text, sizeof theirs_text, "%.1f MB/s", bytes / theirs->second / 1e6);
      std::snprintf(cpb, sizeof cpb, "%.1f", ours * hz / bytes);
    } else {
      std::snprintf(ours_text, sizeof ours_text, "%.0f op/s", 1 / ours);
      std::snprintf(theirs_text, sizeof theirs_text, "%.0f op/s", 1 / theirs->second);
    }
    // 3 us against 2 us prints as 1.50x; below 1 ours is the faster.
    std::printf("%-26s %14s %14s %8.2fx %10s\n", op.c_str(), ours_text, theirs_text, ours / theirs->second, cpb);
  }
  std::printf("(ratio = our time / OpenSSL's time; OpenSSL uses AES-NI, PCLMULQDQ and assembly)\n");
}

}  // namespace

void register_ours() {
  for (auto& op : bench::crypto_operations()) {
    // The lambda copies run and bytes because the list is gone when the benchmarks run; the copied
    // function shares ownership of its inputs.
    benchmark::RegisterBenchmark(("ours/" + op.name).c_str(), [run = op.run, bytes = op.bytes](benchmark::State& state) {
      for (auto _ : state) run();
      if (bytes > 0) state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    });
  }
}

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  register_ours();
  CollectingReporter reporter;
  // Our operations have to be registered before this call, and the summary needs the times the
  // reporter has gathered by its end.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_summary(reporter.seconds());
  benchmark::Shutdown();
  return 0;
}
