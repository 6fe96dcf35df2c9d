# The conformance suite of the backend contract: written against
# platform/contract/backend/*.h alone, built once per backend (here: the
# backends this build links) and run natively and, for Windows, under Wine.
# It links no core: a backend passes it on its own.
add_executable(contract_tests
  ${CMAKE_CURRENT_LIST_DIR}/test_files_contract.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_settings_folder_contract.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_store_contract.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_text_contract.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_ui_contract.cpp
)
target_link_libraries(contract_tests PRIVATE quillob_contract test_support_files GTest::gtest_main)
quillob_link_backends(contract_tests ui)
