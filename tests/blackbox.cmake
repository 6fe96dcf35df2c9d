# Runs of the real program, copied into scratch folders.

# The rows every system runs, read from cases/job.tsv; the program and the
# table can be given on the command line (--program=, --table=).
set(JOB_TABLE ${CMAKE_CURRENT_LIST_DIR}/cases/job.tsv)
add_executable(job_tests ${CMAKE_CURRENT_LIST_DIR}/job_runner.cpp ${CMAKE_CURRENT_LIST_DIR}/test_job_table.cpp)
target_link_libraries(job_tests PRIVATE test_support GTest::gtest)
target_compile_definitions(job_tests PRIVATE
  QUILLOB_EXE="$<TARGET_FILE:Quillob>"
  JOB_TABLE="${JOB_TABLE}"
)
# A changed table rebuilds the runner, so the test list is read again.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/job_runner.cpp PROPERTIES OBJECT_DEPENDS ${JOB_TABLE})
add_dependencies(job_tests Quillob)
gtest_discover_tests(job_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120)

if(NOT QUILLOB_OS_PART STREQUAL "posix")
  return()
endif()

# The rows that need Linux: other users, file modes, an X server.
add_executable(blackbox_tests ${CMAKE_CURRENT_LIST_DIR}/test_blackbox.cpp)
target_link_libraries(blackbox_tests PRIVATE test_support_posix GTest::gtest_main)
target_compile_definitions(blackbox_tests PRIVATE QUILLOB_EXE="$<TARGET_FILE:Quillob>")
add_dependencies(blackbox_tests Quillob)
gtest_discover_tests(blackbox_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120)


# Programs of whole runs under faults: the core and the backends for their
# own set-up, the program (and `reg`) to run; PROPERTIES for their tests.
function(quillob_fault_program target source)
  add_executable(${target} ${source})
  target_link_libraries(${target} PRIVATE quillob_core test_support_posix GTest::gtest_main)
  quillob_link_backends(${target})
  target_compile_definitions(${target} PRIVATE QUILLOB_EXE="$<TARGET_FILE:Quillob>" REG_EXE="$<TARGET_FILE:reg>")
  add_dependencies(${target} Quillob reg)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES ${ARGN})
endfunction()

# A full disk, odd settings files, planted links, a closed standard error,
# flags, many runs at once.
quillob_fault_program(fault_run_tests ${CMAKE_CURRENT_LIST_DIR}/test_fault_runs.cpp TIMEOUT 180)
# A swapper racing a planted link, and a fault in each file call in turn:
# hundreds of runs that load both cores on purpose, so each test runs by
# itself (1 to 3 minutes).
quillob_fault_program(fault_sweep_tests ${CMAKE_CURRENT_LIST_DIR}/test_fault_sweep.cpp TIMEOUT 600 RUN_SERIAL TRUE)
# Every buffer the program hands to a read starts on a page (a few runs
# under a seccomp listener); also the benchmark stage's first step.
quillob_fault_program(read_alignment_tests ${CMAKE_CURRENT_LIST_DIR}/test_read_alignment.cpp TIMEOUT 120)

# Where the settings file is: beside the program, or in the user's own
# settings folder for an installed one (as a user whom file modes bind).
add_executable(settings_location_tests ${CMAKE_CURRENT_LIST_DIR}/test_settings_location.cpp)
target_link_libraries(settings_location_tests PRIVATE test_support_posix GTest::gtest_main)
target_compile_definitions(settings_location_tests PRIVATE QUILLOB_EXE="$<TARGET_FILE:Quillob>")
add_dependencies(settings_location_tests Quillob)
gtest_discover_tests(settings_location_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120)
