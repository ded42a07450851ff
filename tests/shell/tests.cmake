# The window tests run in the plain build only (scripts/test.sh runs the
# sanitizer build without label gui): a sanitizer build does not build them.
if(PLUMASET_SANITIZE)
  return()
endif()

# The window shell: its bridge, window, page and built-in configuration driven
# in-process (gtest, with real GTK windows and WebKit views), and a smoke test
# of the real program. All of them open windows on the session's display: label
# gui, and one at a time, since they share that display.
set(SHELL_TEST_PAGES_CPP ${CMAKE_CURRENT_BINARY_DIR}/shell_test_pages/test_pages.cpp)
plumaset_embed_assets(
  OUTPUT ${SHELL_TEST_PAGES_CPP}
  NAMESPACE shell_test FUNCTION test_pages ROOT ${CMAKE_CURRENT_LIST_DIR}/pages
  FILES bridge.html inline.html probe.js)

file(GLOB SHELL_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(REMOVE_ITEM SHELL_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/close_window.cpp)
add_executable(shell_window_tests ${SHELL_TEST_SOURCES} ${SHELL_TEST_PAGES_CPP})
target_link_libraries(shell_window_tests PRIVATE plumaset_shell plumaset_testsupport GTest::gtest_main)
# gtest_discover_tests of CMake 3.25 splits a list of ENVIRONMENT entries into
# separate properties, so the source folder comes in as a definition instead.
target_compile_definitions(shell_window_tests PRIVATE PLUMASET_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# The installer window test downloads from port 443 and mounts the disk image.
set_target_properties(shell_window_tests PROPERTIES CROSSCOMPILING_EMULATOR ${PLUMASET_IN_PRIVATE_NAMESPACES})
gtest_discover_tests(shell_window_tests DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS gui RESOURCE_LOCK plumaset_display TIMEOUT 120)

pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
add_executable(plumaset-test-close-window ${CMAKE_CURRENT_LIST_DIR}/close_window.cpp)
target_link_libraries(plumaset-test-close-window PRIVATE PkgConfig::X11)

add_test(NAME shell_smoke
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/smoke.sh $<TARGET_FILE:plumaset-gateway-desktop-exe>
          $<TARGET_FILE:plumaset-test-close-window>)
set_tests_properties(shell_smoke PROPERTIES LABELS gui RESOURCE_LOCK plumaset_display TIMEOUT 180)

add_test(NAME shell_window_arguments
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/window_arguments.sh $<TARGET_FILE:plumaset-gateway-desktop-exe>
          $<TARGET_FILE:plumaset-test-close-window>)
set_tests_properties(shell_window_arguments PROPERTIES LABELS gui RESOURCE_LOCK plumaset_display TIMEOUT 240)
