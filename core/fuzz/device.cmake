# Device operations on outside bytes, each its own target over a shared reproducible scenario.
add_library(fuzz_device_scenario STATIC device_scenario.cpp)
target_include_directories(fuzz_device_scenario PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)
target_link_libraries(fuzz_device_scenario PUBLIC core_device)
target_compile_options(fuzz_device_scenario PRIVATE ${CORE_FLAGS})

set(operation 0)
foreach(target fuzz_restore fuzz_process fuzz_join fuzz_join_external fuzz_key_package_owner fuzz_restore_parts)
  math(EXPR operation "${operation} + 1")
  core_fuzzer(${target} SOURCES device_fuzzers.cpp LIBS fuzz_device_scenario)
  target_compile_definitions(${target} PRIVATE FUZZ_OPERATION=${operation})
endforeach()
