# Test tools that are programs of their own: each folder of tests/tools with a
# tests.cmake builds its tool there.
file(GLOB TOOL_TEST_CMAKE CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*/tests.cmake)
foreach(f IN LISTS TOOL_TEST_CMAKE)
  include(${f})
endforeach()
