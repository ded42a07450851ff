# The configure-time check of the self-update's public key settings, run as
# cmake scripts: the rule on a table of values, and real configures of the
# project, first and again.
find_program(PLUMASET_MINISIGN minisign REQUIRED)
add_test(NAME update_pubkey_rules
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/update_pubkey_rules
          -DMINISIGN=${PLUMASET_MINISIGN} -P ${CMAKE_CURRENT_LIST_DIR}/check_pubkey.cmake)
add_test(NAME update_pubkey_reconfigure
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
          -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/update_pubkey_reconfigure -DMINISIGN=${PLUMASET_MINISIGN}
          -DGENERATOR=${CMAKE_GENERATOR} -DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
          -DC_COMPILER=${CMAKE_C_COMPILER} -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
          -P ${CMAKE_CURRENT_LIST_DIR}/reconfigure.cmake)
