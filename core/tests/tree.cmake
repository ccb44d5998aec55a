# Codec and ratchet tree suites.
core_test(core_codec_test SOURCES tree/codec_test.cpp LIBS core_tls)
target_include_directories(core_codec_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
