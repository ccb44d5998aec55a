# CMake 3.25 knows no WASI platform; the wasm32-wasi toolchain file sets everything the core needs,
# and this file only keeps CMake from treating the system as unknown.
set(CMAKE_STATIC_LIBRARY_PREFIX "lib")
set(CMAKE_STATIC_LIBRARY_SUFFIX ".a")
