# The fuzz configuration (tests/fuzz/run.sh sets it up with clang-16): the
# core is instrumented for libFuzzer, AddressSanitizer and UBSan, and every
# tests/fuzz/fuzz_<name>.cpp becomes the target fuzz_<name> in <build>/fuzz/.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "PLUMASET_FUZZ needs clang (libFuzzer); run tests/fuzz/run.sh")
endif()

# clang 16 implements the conditionally trivial special members that
# libstdc++ 12's <expected> asks for, but does not announce them.
add_compile_options(-D__cpp_concepts=202002L -Wno-macro-redefined
  -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)

file(GLOB PLUMASET_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fuzz_*.cpp)
foreach(src IN LISTS PLUMASET_FUZZ_SOURCES)
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE plumaset_core)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endforeach()
