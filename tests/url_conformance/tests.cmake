# The URL conformance cases (http: and https: cases of the web-platform-tests
# URL suite): a reader in the suite's getter form and a script that runs every
# case through it. The cases live beside the repository (shared/url-test),
# read-only.
set(PLUMASET_URL_TEST_CASES "${CMAKE_SOURCE_DIR}/../shared/url-test/cases.json" CACHE FILEPATH "URL conformance cases")
find_package(Python3 REQUIRED COMPONENTS Interpreter)

add_executable(url-parse ${CMAKE_CURRENT_LIST_DIR}/url_parse.cpp)
target_link_libraries(url-parse PRIVATE plumaset_core)

add_test(NAME url_conformance
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/run_cases.py $<TARGET_FILE:url-parse>
          ${PLUMASET_URL_TEST_CASES})
set_tests_properties(url_conformance PROPERTIES TIMEOUT 120)
