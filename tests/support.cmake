# Helpers shared by the test programs (support/). test_support_files (files
# and scratch folders) builds everywhere, the Windows tests included;
# test_support adds the process runner and the job targets; the POSIX-only
# helpers (nobody, file modes, umask, rlimits) are test_support_posix.
add_library(test_support_files STATIC
  ${CMAKE_CURRENT_LIST_DIR}/support/files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/scratch.cpp
)
target_include_directories(test_support_files PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(test_support_files PUBLIC GTest::gtest)
if(WIN32)
  return()
endif()

add_library(test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/support/job.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/job_table.cpp
)
if(UNIX)
  target_sources(test_support PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/support/process_posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/job_posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/job_wine.cpp
  )
endif()
target_link_libraries(test_support PUBLIC test_support_files)

if(UNIX)
  add_library(test_support_posix STATIC ${CMAKE_CURRENT_LIST_DIR}/support/posix.cpp)
  target_link_libraries(test_support_posix PUBLIC test_support)
endif()
