# Not registered in a sanitizer build, which runs no test with label gui.
if(PLUMASET_SANITIZE)
  return()
endif()

# The page in Debian's headless Chromium, driven by playwright-core (installed
# by `npm ci` in tests/ui, which scripts/test.sh runs) through node's test runner.
find_program(NODE_EXECUTABLE node REQUIRED)
add_test(NAME ui_page COMMAND ${NODE_EXECUTABLE} --test WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
# Label browser besides gui: headless, so no display to share, and no second run after a failure.
# The stand-in bridge answers app_version with the project's version.
set_tests_properties(ui_page PROPERTIES LABELS "gui;browser" TIMEOUT 300
  ENVIRONMENT PLUMASET_APP_VERSION=${PROJECT_VERSION})
