# Registry: the per-user store, the registry classes, TRegObj and `reg`.
# Every test process points XDG_CONFIG_HOME at a folder of its own.

# Constructs one TRegObj and reads one setting, as the program's start-up
# does; run as a child process by the tests.
add_executable(regobj_probe ${CMAKE_CURRENT_LIST_DIR}/regobj_probe.cpp)
target_link_libraries(regobj_probe PRIVATE quillob_lib)
quillob_link_backends(regobj_probe)

add_executable(registry_tests
  ${CMAKE_CURRENT_LIST_DIR}/test_registry_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_regobj.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_regtool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_startup_settings.cpp
)
target_link_libraries(registry_tests PRIVATE quillob_lib test_support_posix GTest::gtest_main)
quillob_link_backends(registry_tests)
target_compile_definitions(registry_tests PRIVATE
  REG_EXE="$<TARGET_FILE:reg>"
  REG_PROBE_EXE="$<TARGET_FILE:regobj_probe>"
)
add_dependencies(registry_tests reg regobj_probe)
gtest_discover_tests(registry_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30)

# Whole runs of the program against a store set up with `reg`.
add_executable(startup_blackbox_tests ${CMAKE_CURRENT_LIST_DIR}/test_startup_blackbox.cpp)
target_link_libraries(startup_blackbox_tests PRIVATE test_support GTest::gtest_main)
target_compile_definitions(startup_blackbox_tests PRIVATE
  QUILLOB_EXE="$<TARGET_FILE:Quillob>"
  REG_EXE="$<TARGET_FILE:reg>"
)
add_dependencies(startup_blackbox_tests Quillob reg)
gtest_discover_tests(startup_blackbox_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 60)
