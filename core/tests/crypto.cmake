# Known-answer tests of the primitives, plus (natively) differential tests against OpenSSL.
set(core_crypto_test_sources
  crypto/aes_gcm_test.cpp
  crypto/curve25519_test.cpp
  crypto/hpke_test.cpp
  crypto/mac_kdf_test.cpp
  crypto/proof_of_work_test.cpp
  crypto/random_test.cpp
  crypto/sha2_test.cpp
)
set(core_crypto_test_libs core_crypto)
if(NOT CORE_WASM)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  list(APPEND core_crypto_test_sources crypto/openssl_differential_test.cpp)
  list(APPEND core_crypto_test_libs OpenSSL::Crypto)
endif()
core_test(core_crypto_tests SOURCES ${core_crypto_test_sources} LIBS ${core_crypto_test_libs})
