# Key schedule, secret tree, framing and group suites.
core_test(core_schedule_test
  SOURCES schedule/labels_test.cpp schedule/key_schedule_test.cpp schedule/secret_tree_test.cpp
    schedule/framing_test.cpp schedule/passive_client_test.cpp
    schedule/group_test.cpp
  LIBS core_mls)
target_include_directories(core_schedule_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
