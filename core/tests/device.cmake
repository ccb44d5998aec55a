# Device: saved state, key store, key packages and group operations.
core_test(core_device_test
  SOURCES device/state_test.cpp device/parts_test.cpp device/key_package_test.cpp device/group_test.cpp
  LIBS core_device)
target_include_directories(core_device_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
# Secrets left in freed memory; replaces the global allocator, so it is a program of its own.
core_test(core_erasure_test SOURCES device/erasure_test.cpp LIBS core_device)
target_include_directories(core_erasure_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
