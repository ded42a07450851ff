# bridge-harness: the command table behind a JSON-lines protocol, the black
# box through which tests drive a sandbox or installed Desktop. Built for the
# tests only, never installed.
add_executable(bridge-harness ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(bridge-harness PRIVATE plumaset_core)

# Its own integration tests (tests/integration/bridge_harness) drive it as a black box.
if(TARGET integration_bridge_harness)
  target_compile_definitions(integration_bridge_harness PRIVATE PLUMASET_BRIDGE_HARNESS="$<TARGET_FILE:bridge-harness>")
  add_dependencies(integration_bridge_harness bridge-harness)
endif()

# So do the self-update's tests of installation through the harness.
if(TARGET integration_update_install)
  target_compile_definitions(integration_update_install PRIVATE PLUMASET_BRIDGE_HARNESS="$<TARGET_FILE:bridge-harness>")
  add_dependencies(integration_update_install bridge-harness)
endif()
