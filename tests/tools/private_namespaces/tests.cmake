# The private namespaces that the programs listed in PLUMASET_PRIVATE_NAMESPACE_TESTS run in.
add_test(NAME private_namespaces COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check.sh)
set_tests_properties(private_namespaces PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
