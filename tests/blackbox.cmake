# Runs of the real program, copied into scratch folders.
add_executable(blackbox_tests ${CMAKE_CURRENT_LIST_DIR}/test_blackbox.cpp)
target_link_libraries(blackbox_tests PRIVATE GTest::gtest_main)
target_compile_definitions(blackbox_tests PRIVATE QUILLOB_EXE="$<TARGET_FILE:Quillob>")
add_dependencies(blackbox_tests Quillob)
gtest_discover_tests(blackbox_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 60)
