# Each primitive beside OpenSSL's counterpart (OpenSSL is linked here only, never into the core).
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
core_bench(core_crypto_bench SOURCES crypto/crypto_bench.cpp LIBS core_crypto OpenSSL::Crypto)
