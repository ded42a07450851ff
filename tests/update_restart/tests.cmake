# The restart after an update, with the real program: a window under the
# session's X display, started from a bundle in a temporary Applications
# folder, installs an update from a local HTTPS test server and comes back as
# a new process of the new bundle. It needs the test seams (the update
# settings, trust anchors and a page script come from files named in its
# environment), so it exists only in builds that have them.
if(PLUMASET_TEST_SEAMS)
  add_executable(update_restart_window_test ${CMAKE_CURRENT_LIST_DIR}/restart_test.cpp)
  target_link_libraries(update_restart_window_test PRIVATE plumaset_testsupport GTest::gtest_main)
  target_compile_definitions(update_restart_window_test PRIVATE
    PLUMASET_PROGRAM="$<TARGET_FILE:plumaset-gateway-desktop-exe>"
    PLUMASET_WINDOW_MODULE="$<TARGET_FILE:plumaset-gateway-desktop>")
  add_dependencies(update_restart_window_test plumaset-gateway-desktop-exe plumaset-gateway-desktop)
  gtest_discover_tests(update_restart_window_test DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS gui RESOURCE_LOCK plumaset_display TIMEOUT 240)
endif()
