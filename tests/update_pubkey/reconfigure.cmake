# cmake -P script: configures the project as a deployer would, with the
# self-update key given as the .pub file and as the whole .pub text, and
# configures again as a later `cmake` run or Ninja's own re-run does; the key
# compiled in must stay the key line.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DMINISIGN=... -DGENERATOR=... -DMAKE_PROGRAM=...
#         -DC_COMPILER=... -DCXX_COMPILER=... -P reconfigure.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/make_keys.cmake)
set(pub "${WORK_DIR}/update.pub")
file(COPY_FILE "${WORK_DIR}/a.pub" "${pub}")

set(failures 0)
function(check what)
  set(ok FALSE)
  if(${ARGN})
    set(ok TRUE)
  endif()
  if(ok)
    message(STATUS "ok - ${what}")
  else()
    message(STATUS "not ok - ${what}")
    math(EXPR f "${failures} + 1")
    set(failures ${f} PARENT_SCOPE)
  endif()
endfunction()

# configure(<build folder> <out result> <out output> [cmake arguments...]): a
# first configure when the folder is new, else a re-configure with the arguments.
function(configure build out_result out_output)
  if(EXISTS "${build}/CMakeCache.txt")
    set(command "${CMAKE_COMMAND}" ${ARGN} "${build}")
  else()
    set(command "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${build}" -G "${GENERATOR}"
                "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_C_COMPILER=${C_COMPILER}"
                "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" -DCMAKE_BUILD_TYPE=Release -DPLUMASET_TESTS=OFF ${ARGN})
  endif()
  execute_process(COMMAND ${command} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_result} "${result}" PARENT_SCOPE)
  set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

# The key compiled into the program configured in `build`.
function(compiled_key build out)
  set(header "${build}/src/app/generated/builtin_update_settings.hpp")
  set(key "(no header)")
  if(EXISTS "${header}")
    file(READ "${header}" text)
    string(REGEX MATCH "kUpdatePubkey = R\"plumaset\\(([^)]*)\\)plumaset\"" declaration "${text}")
    set(key "${CMAKE_MATCH_1}")
  endif()
  set(${out} "${key}" PARENT_SCOPE)
endfunction()

# The .pub file: kept through every later configure.
set(build "${WORK_DIR}/with-file")
configure("${build}" result output "-DPLUMASET_UPDATE_PUBKEY_FILE=${pub}")
compiled_key("${build}" key)
check("configured with the .pub file" result EQUAL 0 AND key STREQUAL a_line)
configure("${build}" result output)
compiled_key("${build}" key)
check("configured again with no settings" result EQUAL 0 AND key STREQUAL a_line)
if(GENERATOR STREQUAL "Ninja")
  # A new key in the file: Ninja configures again by itself before building.
  file(WRITE "${pub}" "${b_pub}")
  file(TOUCH "${pub}")
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}" --target build.ninja
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  compiled_key("${build}" key)
  check("configured again by Ninja after the file changed" result EQUAL 0 AND key STREQUAL b_line)
endif()

# The whole .pub text as a setting: refused now, and on every later configure,
# until the setting is cleared and the file given instead.
set(build "${WORK_DIR}/with-text")
configure("${build}" result output "-DPLUMASET_UPDATE_PUBKEY=${a_pub}")
string(FIND "${output}" "-DPLUMASET_UPDATE_PUBKEY_FILE=" names_file)
check("the whole .pub text is refused, naming the file setting" NOT result EQUAL 0 AND NOT names_file EQUAL -1)
configure("${build}" result output)
string(FIND "${output}" "-DPLUMASET_UPDATE_PUBKEY= " says_clear)
check("the comment line left in the cache is refused" NOT result EQUAL 0 AND NOT says_clear EQUAL -1)
configure("${build}" result output "-DPLUMASET_UPDATE_PUBKEY=" "-DPLUMASET_UPDATE_PUBKEY_FILE=${WORK_DIR}/a.pub")
compiled_key("${build}" key)
check("configured as the message says" result EQUAL 0 AND key STREQUAL a_line)
configure("${build}" result output)
compiled_key("${build}" key)
check("and configured again" result EQUAL 0 AND key STREQUAL a_line)

# The key line as a setting, as `tail -n 1` gives it.
set(build "${WORK_DIR}/with-line")
configure("${build}" result output "-DPLUMASET_UPDATE_PUBKEY=${b_line}")
configure("${build}" result output)
compiled_key("${build}" key)
check("configured with the key line, and again" result EQUAL 0 AND key STREQUAL b_line)

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} check(s) failed")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
