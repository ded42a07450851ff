# The child of the crash tests: runs one step of a client transaction in an
# installed Desktop and dies at the kill point it is told. Test-only; it needs
# the kill-point seam, so it exists only in builds with PLUMASET_TEST_SEAMS.
if(PLUMASET_TEST_SEAMS)
  add_executable(plumaset_crash_child ${CMAKE_CURRENT_LIST_DIR}/crash_child.cpp)
  target_link_libraries(plumaset_crash_child PRIVATE plumaset_core)
  if(TARGET integration_crash_safety)
    add_dependencies(integration_crash_safety plumaset_crash_child)
  endif()
endif()
