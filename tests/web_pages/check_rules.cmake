# cmake -P script: the rule for the built-in web addresses on a table of cases,
# and the values this build was configured with (CONFIGURED_*).
#   cmake -DSOURCE_DIR=... -DCONFIGURED_WEBSITE=... -DCONFIGURED_CODEX=... -DCONFIGURED_CLAUDE=... -P check_rules.cmake
cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/WebPageRules.cmake)

set(failures 0)
# expect(<verdict> <website> <codex> <claude>): verdict "ok", or the setting the
# message must name.
function(expect verdict website codex claude)
  plumaset_web_pages_error(error "${website}" "${codex}" "${claude}")
  if(verdict STREQUAL "ok")
    set(good FALSE)
    if(error STREQUAL "")
      set(good TRUE)
    endif()
  else()
    string(FIND "${error}" "${verdict} must be" at)
    set(good FALSE)
    if(at EQUAL 0)
      set(good TRUE)
    endif()
  endif()
  if(good)
    message(STATUS "ok - ${verdict}: ${website} ${codex} ${claude}")
  else()
    message(STATUS "not ok - expected ${verdict}: ${website} ${codex} ${claude} gave \"${error}\"")
    math(EXPR n "${failures} + 1")
    set(failures ${n} PARENT_SCOPE)
  endif()
endfunction()

set(site https://www.example.com)
set(codex https://codex.example.com/download/)
set(claude https://claude.example.com/download)

expect(ok "${CONFIGURED_WEBSITE}" "${CONFIGURED_CODEX}" "${CONFIGURED_CLAUDE}")
expect(ok ${site} ${codex} ${claude})
expect(ok https://www.example.com/ ${codex} ${claude})
expect(ok https://www.example.com:8443 https://example.com:444/download/ ${claude})

# The web site only at its root.
foreach(bad https://www.example.com/about https://www.example.com// https://www.example.com/?a
            http://www.example.com "https://www.example.com/#top" https://user@www.example.com "")
  expect(PLUMASET_WEBSITE_URL "${bad}" ${codex} ${claude})
endforeach()
# The whole path is compared, not its end.
foreach(bad https://openai.com/codex/download/ https://codex.example.com/download
            https://codex.example.com//download/ https://codex.example.com/download/?x
            http://codex.example.com/download/ https://codex.example.com/Download/ https:///download/)
  expect(PLUMASET_CODEX_DOWNLOAD_URL ${site} "${bad}" ${claude})
endforeach()
foreach(bad https://claude.example.com/app/download https://claude.example.com/download/
            https://claude.example.com/download.dmg http://claude.example.com/download
            "https://claude.example.com/download\"")
  expect(PLUMASET_CLAUDE_DOWNLOAD_URL ${site} ${codex} "${bad}")
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
