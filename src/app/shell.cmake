# The window shell (src/app/shell/ and the built-in configuration) is a library
# of its own, linked into the window module and into the shell's tests, which
# drive the real window and bridge without the entry point.
file(GLOB_RECURSE PLUMASET_SHELL_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/shell/*.cpp)
list(APPEND PLUMASET_SHELL_SOURCES ${CMAKE_CURRENT_LIST_DIR}/builtin_config.cpp)

configure_file(${CMAKE_CURRENT_LIST_DIR}/builtin_update_settings.hpp.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/builtin_update_settings.hpp @ONLY)

# The page's assets (assets.cmake) live in the library, so tests and program share one copy.
add_library(plumaset_shell STATIC ${PLUMASET_SHELL_SOURCES} ${PLUMASET_PAGE_ASSETS_CPP})
# Everything linked into the window module, a shared object, is built as
# position-independent code: the shell, and the core with it (each core
# library sets it itself, src/core/CMakeLists.txt).
set_target_properties(plumaset_shell PROPERTIES POSITION_INDEPENDENT_CODE ON)
if(TARGET plumaset_builtin_gateway)
  set_target_properties(plumaset_builtin_gateway PROPERTIES POSITION_INDEPENDENT_CODE ON)
endif()
target_include_directories(plumaset_shell PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(plumaset_shell PUBLIC plumaset_core PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::BROTLI)
target_link_libraries(plumaset-gateway-desktop PRIVATE plumaset_shell)
