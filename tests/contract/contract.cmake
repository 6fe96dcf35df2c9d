# The conformance suite of the backend contract: written against
# platform/contract/backend/*.h alone, built once per backend (here: the
# backends this build links) and run natively and, for Windows, under Wine.
# It links no core: a backend passes it on its own.
set(QUILLOB_CONTRACT_SUITE
  ${CMAKE_CURRENT_LIST_DIR}/test_files_contract.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_settings_folder_contract.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_store_contract.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_text_contract.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_ui_contract.cpp
  ${CMAKE_CURRENT_LIST_DIR}/contract_util.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../support/ordinary_user.cpp
)
add_library(contract_suite OBJECT ${QUILLOB_CONTRACT_SUITE})
target_link_libraries(contract_suite PUBLIC quillob_contract test_support_files GTest::gtest)
if(NOT WIN32)
  target_link_libraries(contract_suite PUBLIC test_support_posix)
endif()

add_executable(contract_tests)
target_link_libraries(contract_tests PRIVATE contract_suite GTest::gtest_main)
quillob_link_backends(contract_tests ui)

# The suite has teeth: linked with a backend that does nothing, every row
# fails unless it skips for a capability that backend declares it lacks.
# The stub is a test artifact, not a backend the program can be built on.
if(NOT WIN32)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_executable(contract_tests_stub ${CMAKE_CURRENT_LIST_DIR}/stub/StubBackend.cpp)
  target_link_libraries(contract_tests_stub PRIVATE contract_suite GTest::gtest_main)
  add_test(NAME ContractSuiteFailsADoNothingBackend
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/stub_proof.py
                   $<TARGET_FILE:contract_tests_stub>)
  set_tests_properties(ContractSuiteFailsADoNothingBackend PROPERTIES TIMEOUT 600)
endif()
