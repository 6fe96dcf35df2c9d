# Runs of the real program, copied into scratch folders.
add_executable(blackbox_tests ${CMAKE_CURRENT_LIST_DIR}/test_blackbox.cpp)
target_link_libraries(blackbox_tests PRIVATE GTest::gtest_main)
target_compile_definitions(blackbox_tests PRIVATE QUILLOB_EXE="$<TARGET_FILE:Quillob>")
add_dependencies(blackbox_tests Quillob)
gtest_discover_tests(blackbox_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 60)

# Runs of the real program under faults: a full disk, odd settings files,
# planted links, many runs at once.
add_executable(fault_run_tests ${CMAKE_CURRENT_LIST_DIR}/test_fault_runs.cpp)
target_link_libraries(fault_run_tests PRIVATE quillob_core GTest::gtest_main)
target_compile_definitions(fault_run_tests PRIVATE QUILLOB_EXE="$<TARGET_FILE:Quillob>")
add_dependencies(fault_run_tests Quillob)
gtest_discover_tests(fault_run_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 180)
