# The page of ui/ compiled into the program. A small generator, built here for
# the build machine, Brotli-compresses every file of ui/ into C++ source and
# decodes the logo into RGBA pixels for the window icon.
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)

add_executable(plumaset-embed-assets ${PROJECT_SOURCE_DIR}/src/tools/embed_assets.cpp)
target_link_libraries(plumaset-embed-assets PRIVATE PkgConfig::BROTLI PkgConfig::GDK_PIXBUF)
# A build step, not part of the product: no sanitizer runtime at build time.
target_compile_options(plumaset-embed-assets PRIVATE -fno-sanitize=all)
target_link_options(plumaset-embed-assets PRIVATE -fno-sanitize=all)

# plumaset_embed_assets(OUTPUT file NAMESPACE ns FUNCTION fn ROOT dir FILES rel... [ICON_FUNCTION fn ICON png])
function(plumaset_embed_assets)
  cmake_parse_arguments(EMBED "" "OUTPUT;NAMESPACE;FUNCTION;ROOT;ICON_FUNCTION;ICON" "FILES" ${ARGN})
  set(inputs "")
  foreach(f IN LISTS EMBED_FILES)
    list(APPEND inputs ${EMBED_ROOT}/${f})
  endforeach()
  set(icon_args "")
  if(EMBED_ICON_FUNCTION)
    set(icon_args --icon ${EMBED_ICON_FUNCTION} ${EMBED_ICON})
  endif()
  add_custom_command(
    OUTPUT ${EMBED_OUTPUT}
    COMMAND plumaset-embed-assets ${EMBED_OUTPUT} ${EMBED_NAMESPACE} ${EMBED_FUNCTION} ${EMBED_ROOT}
            ${EMBED_FILES} ${icon_args}
    DEPENDS plumaset-embed-assets ${inputs} ${EMBED_ICON}
    COMMENT "Embedding ${EMBED_ROOT}"
    VERBATIM)
endfunction()

file(GLOB_RECURSE PLUMASET_UI_FILES CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/ui ${PROJECT_SOURCE_DIR}/ui/*)
list(FILTER PLUMASET_UI_FILES EXCLUDE REGEX "(^|/)\\.")
set(PLUMASET_PAGE_ASSETS_CPP ${CMAKE_CURRENT_BINARY_DIR}/generated/page_assets.cpp)
plumaset_embed_assets(
  OUTPUT ${PLUMASET_PAGE_ASSETS_CPP}
  NAMESPACE shell FUNCTION page_assets ROOT ${PROJECT_SOURCE_DIR}/ui FILES ${PLUMASET_UI_FILES}
  ICON_FUNCTION window_icon_rgba ICON ${PROJECT_SOURCE_DIR}/ui/assets/gateway-logo.png)
