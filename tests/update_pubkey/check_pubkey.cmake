# cmake -P script: the check of the self-update's public key settings on a
# table of cases, with key pairs made by Debian's minisign.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DMINISIGN=... -P check_pubkey.cmake
cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/UpdatePubkey.cmake)

include(${CMAKE_CURRENT_LIST_DIR}/make_keys.cmake)
file(STRINGS "${WORK_DIR}/a.key" secret_lines)
list(GET secret_lines 1 secret_line)

# Keys of the wrong shape, made from a good one.
string(SUBSTRING "${a_line}" 2 -1 a_tail)
set(other_algorithm "RU${a_tail}")  # "ED" where the key says "Ed"
string(SUBSTRING "${a_line}" 3 -1 a_tail)
set(not_ed "RWA${a_tail}")  # "E`"
string(SUBSTRING "${a_line}" 0 52 short)
set(long "${a_line}AAAA")
string(SUBSTRING "${a_line}" 0 55 a_head)
set(padded "${a_head}=")
string(REPLACE "+" "-" url_safe "${a_line}")
string(REPLACE "/" "_" url_safe "${url_safe}")
if(url_safe STREQUAL a_line)
  string(SUBSTRING "${a_line}" 0 54 url_safe)
  string(APPEND url_safe "-_")
endif()

set(failures 0)
set(case_number 0)
# expect(<verdict> <expected> <value> <file text or NONE>): verdict "ok" with the
# key line compiled in, or "refused" with a text the message must hold.
function(expect verdict expected value file_text)
  math(EXPR n "${case_number} + 1")
  set(case_number ${n} PARENT_SCOPE)
  set(file "")
  if(NOT file_text STREQUAL "NONE")
    set(file "${WORK_DIR}/case-${n}.pub")
    file(WRITE "${file}" "${file_text}")
  endif()
  plumaset_update_pubkey_line(line error "${value}" "${file}")
  set(good FALSE)
  if(verdict STREQUAL "ok")
    if(error STREQUAL "" AND line STREQUAL expected)
      set(good TRUE)
    endif()
  else()
    string(FIND "${error}" "${expected}" at)
    string(FIND "${error}" "${secret_line}" secret_at)
    string(FIND "${error}" "${value}" value_at)
    # Refused, saying what to pass, without the compiled line or what was given.
    if(line STREQUAL "" AND NOT at EQUAL -1 AND secret_at EQUAL -1 AND error MATCHES "PLUMASET_UPDATE_PUBKEY"
       AND (value STREQUAL "" OR value_at EQUAL -1))
      set(good TRUE)
    endif()
  endif()
  if(good)
    message(STATUS "ok ${n} - ${verdict}")
  else()
    message(STATUS "not ok ${n} - expected ${verdict} \"${expected}\", gave line \"${line}\" error \"${error}\"")
    math(EXPR f "${failures} + 1")
    set(failures ${f} PARENT_SCOPE)
  endif()
endfunction()

set(pass_file "-DPLUMASET_UPDATE_PUBKEY_FILE=")
set(pass_line "tail -n 1 plumaset-update.pub")

# Nothing: no online update.
expect(ok "" "" NONE)
# The key line, as `tail -n 1` gives it or with the line end kept.
expect(ok "${a_line}" "${a_line}" NONE)
expect(ok "${a_line}" " ${a_line} " NONE)
# The .pub file, whole (as minisign wrote it, or with Windows line ends) or its key line alone.
expect(ok "${a_line}" "" "${a_pub}")
expect(ok "${a_line}" "" "${a_comment}\r\n${a_line}\r\n")
expect(ok "${a_line}" "" "${a_line}\n")
# Both, naming the same key.
expect(ok "${a_line}" "${a_line}" "${a_pub}")

# The whole .pub text as a setting: CMake would keep only the comment.
expect(refused "${pass_file}" "${a_pub}" NONE)
# The comment alone, what such a setting leaves in the cache.
expect(refused "-DPLUMASET_UPDATE_PUBKEY= " "${a_comment}" NONE)
expect(refused "${pass_file}" "${a_comment}" NONE)
# Not a key line.
foreach(bad "hello" "${other_algorithm}" "${not_ed}" "${short}" "${long}" "${padded}" "${url_safe}" "./keys/update.pub" "${secret_line}")
  expect(refused "${pass_line}" "${bad}" NONE)
endforeach()
expect(refused "${pass_line}" "${a_line};${b_line}" NONE)  # not a list of keys
# Files that are not a public key file.
foreach(bad_file "${a_comment}\n" "hello\n" "${a_pub}${b_line}\n" "${b_comment}\n${other_algorithm}\n"
                 "${a_line}\n${b_line}\n" "trusted comment: x\n${a_line}\n" "")
  expect(refused "is not one" "" "${bad_file}")
endforeach()
# The secret key file, mistaken for the public one.
file(READ "${WORK_DIR}/a.key" secret_text)
expect(refused "secret key" "" "${secret_text}")
# A file that is not there.
plumaset_update_pubkey_line(line error "" "${WORK_DIR}/missing.pub")
if(NOT line STREQUAL "" OR NOT error MATCHES "^PLUMASET_UPDATE_PUBKEY_FILE names no file")
  message(STATUS "not ok - a missing file gave line \"${line}\" error \"${error}\"")
  math(EXPR failures "${failures} + 1")
endif()
# Two different keys.
expect(refused "different keys" "${b_line}" "${a_pub}")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
