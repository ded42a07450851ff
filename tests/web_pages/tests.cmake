# The configure-time rule for the built-in web addresses, run as a cmake script.
add_test(NAME web_page_rules
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
          -DCONFIGURED_WEBSITE=${PLUMASET_WEBSITE_URL}
          -DCONFIGURED_CODEX=${PLUMASET_CODEX_DOWNLOAD_URL}
          -DCONFIGURED_CLAUDE=${PLUMASET_CLAUDE_DOWNLOAD_URL}
          -P ${CMAKE_CURRENT_LIST_DIR}/check_rules.cmake)
