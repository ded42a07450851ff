# Included by the update key scripts: empties WORK_DIR and makes two key pairs
# there with Debian's minisign (${MINISIGN}), a and b. For each it sets
# <name>_pub (the whole .pub text), <name>_comment and <name>_line (its two
# lines).
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
foreach(name a b)
  execute_process(COMMAND "${MINISIGN}" -G -W -p "${WORK_DIR}/${name}.pub" -s "${WORK_DIR}/${name}.key"
                  RESULT_VARIABLE made OUTPUT_QUIET ERROR_QUIET)
  if(NOT made EQUAL 0)
    message(FATAL_ERROR "minisign -G failed: ${made}")
  endif()
  file(READ "${WORK_DIR}/${name}.pub" ${name}_pub)
  file(STRINGS "${WORK_DIR}/${name}.pub" ${name}_lines)
  list(GET ${name}_lines 0 ${name}_comment)
  list(GET ${name}_lines 1 ${name}_line)
endforeach()
