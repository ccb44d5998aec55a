# Codec and ratchet tree suites.
core_test(core_codec_test SOURCES tree/codec_test.cpp LIBS core_tls)
core_test(core_tree_math_test SOURCES tree/tree_math_test.cpp LIBS core_mls)
core_test(core_tree_test SOURCES tree/tree_vectors_test.cpp tree/treekem_test.cpp tree/welcome_test.cpp tree/tree_scenario_test.cpp LIBS core_mls)
foreach(t core_codec_test core_tree_math_test core_tree_test)
  target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
endforeach()
