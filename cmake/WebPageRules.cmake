# The rule for the web addresses the window opens: each is a plain https://
# address whose whole path is fixed by what it opens. The maker's web site is
# opened at its root ("/" or no path at all), the Codex download page has the
# path "/download/" and the Claude Desktop download page "/download". The whole
# path is compared, so "/codex/download/" is refused like any other path.
#
#   plumaset_web_pages_error(<out> <website> <codex download> <claude download>)
#
# sets <out> to the first broken setting's message, or to "" when all three hold.
function(plumaset_web_pages_error out website codex claude)
  set(origin "https://[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[0-9]+)?")
  set(error "")
  if(NOT "${website}" MATCHES "^${origin}/?$")
    set(error "PLUMASET_WEBSITE_URL must be an https:// address of a web site's root (no path, or \"/\"), "
              "not \"${website}\"")
  elseif(NOT "${codex}" MATCHES "^${origin}/download/$")
    set(error "PLUMASET_CODEX_DOWNLOAD_URL must be an https:// address whose path is \"/download/\", "
              "not \"${codex}\"")
  elseif(NOT "${claude}" MATCHES "^${origin}/download$")
    set(error "PLUMASET_CLAUDE_DOWNLOAD_URL must be an https:// address whose path is \"/download\", "
              "not \"${claude}\"")
  endif()
  string(JOIN "" error ${error})
  set(${out} "${error}" PARENT_SCOPE)
endfunction()
