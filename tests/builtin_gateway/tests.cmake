# What the program has built in for the gateway: its own executable, since the settings live in
# the app's library rather than in the core.
add_executable(unit_builtin_gateway ${CMAKE_CURRENT_LIST_DIR}/builtin_gateway_test.cpp)
target_link_libraries(unit_builtin_gateway PRIVATE plumaset_builtin_gateway plumaset_testsupport GTest::gtest_main)
target_compile_definitions(unit_builtin_gateway PRIVATE
  "CONFIGURED_GATEWAY_BASE_URL=\"${GATEWAY_BASE_URL}\""
  "CONFIGURED_TRUST_ANCHORS_FILE=\"${PLUMASET_TRUST_ANCHORS_FILE}\"")
gtest_discover_tests(unit_builtin_gateway DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "${PLUMASET_TEST_ENV}")
