# Power cuts at every step of whole runs: each run's file calls recorded
# (strace) and replayed on a disk that keeps only what was made durable
# (powercut.py). The second test judges the anchors: writers that are not
# durable must be caught, their durable forms must pass. Linux: strace
# and /proc; each takes a few seconds.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND TARGET Quillob AND TARGET reg)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME PowerCut
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/powercut.py -v
                   --program $<TARGET_FILE:Quillob> --reg $<TARGET_FILE:reg>)
  add_test(NAME PowerCutCatchesNaiveWriters
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/powercut.py -v --anchors
                   --program $<TARGET_FILE:Quillob> --reg $<TARGET_FILE:reg>)
  set_tests_properties(PowerCut PowerCutCatchesNaiveWriters PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
