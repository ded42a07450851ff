# The TOML conformance suite: a decoder in the suite's own protocol and a
# script that runs every case through it. The suite lives beside the
# repository (shared/toml-test), read-only.
set(PLUMASET_TOML_TEST_SUITE "${CMAKE_SOURCE_DIR}/../shared/toml-test" CACHE PATH "TOML conformance cases")
find_package(Python3 REQUIRED COMPONENTS Interpreter)

add_executable(toml-test-decoder ${CMAKE_CURRENT_LIST_DIR}/decoder.cpp)
target_link_libraries(toml-test-decoder PRIVATE plumaset_core)
# The suite starts the decoder over a thousand times: load only the libraries it uses.
target_link_options(toml-test-decoder PRIVATE -Wl,--as-needed)

add_test(NAME toml_conformance
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/run_suite.py $<TARGET_FILE:toml-test-decoder>
          ${PLUMASET_TOML_TEST_SUITE})
set_tests_properties(toml_conformance PROPERTIES TIMEOUT 600)
