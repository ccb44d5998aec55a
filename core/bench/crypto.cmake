if(CORE_WASM)
  # The same operations under a plain timing loop, run by node:wasi; randomness from WASI as in
  # the wasm test programs.
  add_executable(core_crypto_bench crypto/timing_main.cpp crypto/operations.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/../tests/wasm-random.cpp)
  target_link_libraries(core_crypto_bench PRIVATE core_crypto)
  target_include_directories(core_crypto_bench PRIVATE crypto)
  target_compile_options(core_crypto_bench PRIVATE -Wall -Wextra -Werror)
  set_target_properties(core_crypto_bench PROPERTIES EXCLUDE_FROM_ALL ON)
  add_dependencies(core_all core_crypto_bench)
  return()
endif()
# Each primitive beside OpenSSL's counterpart (OpenSSL is linked here only, never into the core).
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
core_bench(core_crypto_bench SOURCES crypto/crypto_bench.cpp crypto/operations.cpp LIBS core_crypto OpenSSL::Crypto)
