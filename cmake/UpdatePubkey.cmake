# The minisign public key the self-update checks packages with, compiled in as
# its key line: base64 of "Ed", an 8-byte key id and the 32-byte Ed25519 key,
# which is always 56 characters starting "RW". A deployment gives either that
# line (PLUMASET_UPDATE_PUBKEY) or the `.pub` file `minisign -G` wrote
# (PLUMASET_UPDATE_PUBKEY_FILE, read when configuring). The whole `.pub` text
# cannot be a cache value: CMake keeps only its first line, the comment, which
# a later configure would then compile in as the key.
#
# The messages never repeat the values given: a deployer who picks up the
# secret key file by mistake must not find it in a build log.
#
#   plumaset_update_pubkey_line(<out line> <out error> <value> <file>)
#
# sets <out line> to the key line to compile in ("": no key, online update
# unavailable) and <out error> to "" or to why the settings are refused.

string(CONCAT PLUMASET_UPDATE_PUBKEY_HOW
    "pass the key line alone, the second line of the .pub file "
    "(-DPLUMASET_UPDATE_PUBKEY=\"$(tail -n 1 plumaset-update.pub)\"), or the file itself "
    "(-DPLUMASET_UPDATE_PUBKEY_FILE=/path/to/plumaset-update.pub)")

# True when `line` is a whole minisign Ed25519 public key line.
function(plumaset_is_pubkey_line out line)
  string(LENGTH "${line}" length)
  if(length EQUAL 56 AND "${line}" MATCHES "^RW[QRST][A-Za-z0-9+/]+$")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(plumaset_update_pubkey_line out_line out_error value file)
  set(line "")
  set(error "")
  string(STRIP "${value}" value)
  if(NOT value STREQUAL "")
    string(FIND "${value}" "\n" newline)
    plumaset_is_pubkey_line(good "${value}")
    if(NOT newline EQUAL -1)
      string(CONCAT error "PLUMASET_UPDATE_PUBKEY holds several lines, but a CMake setting keeps only its first: "
                "${PLUMASET_UPDATE_PUBKEY_HOW}")
    elseif("${value}" MATCHES "^untrusted comment:")
      string(CONCAT error "PLUMASET_UPDATE_PUBKEY holds the comment line of a minisign .pub file, not its key "
                "(a setting given the whole file keeps only that line): clear it with "
                "-DPLUMASET_UPDATE_PUBKEY= and ${PLUMASET_UPDATE_PUBKEY_HOW}")
    elseif(NOT good)
      string(CONCAT error "PLUMASET_UPDATE_PUBKEY is not a minisign public key line (56 base64 characters "
                "starting \"RW\"): ${PLUMASET_UPDATE_PUBKEY_HOW}; leave it empty for no online update")
    else()
      set(line "${value}")
    endif()
  endif()

  if(error STREQUAL "" AND NOT "${file}" STREQUAL "")
    set(file_line "")
    set(file_how "PLUMASET_UPDATE_PUBKEY_FILE must name the public key file `minisign -G -p` wrote")
    if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
      string(CONCAT error "PLUMASET_UPDATE_PUBKEY_FILE names no file: ${file}; ${PLUMASET_UPDATE_PUBKEY_HOW}")
    else()
      file(READ "${file}" text LIMIT 4096)
      string(REPLACE "\r\n" "\n" text "${text}")
      string(STRIP "${text}" text)
      string(FIND "${text}" "\n" newline)
      set(first "${text}")
      set(rest "")
      if(NOT newline EQUAL -1)
        string(SUBSTRING "${text}" 0 ${newline} first)
        math(EXPR after "${newline} + 1")
        string(SUBSTRING "${text}" ${after} -1 rest)
      endif()
      if("${first}" MATCHES "secret key")
        string(CONCAT error "PLUMASET_UPDATE_PUBKEY_FILE names a minisign secret key, which must never go into "
                  "a build: ${file_how} (plumaset-update.pub), not the .key file")
      elseif(newline EQUAL -1)
        set(file_line "${text}")
      elseif("${first}" MATCHES "^untrusted comment: " AND NOT "${rest}" MATCHES "\n")
        set(file_line "${rest}")
      endif()
      if(error STREQUAL "")
        plumaset_is_pubkey_line(good "${file_line}")
        if(NOT good)
          string(CONCAT error "${file_how}: an \"untrusted comment: \" line and the key line, or the key line "
                    "alone; ${file} is not one")
        elseif(NOT line STREQUAL "" AND NOT line STREQUAL file_line)
          string(CONCAT error "PLUMASET_UPDATE_PUBKEY and PLUMASET_UPDATE_PUBKEY_FILE name different keys: keep "
                    "one, clearing the other (-DPLUMASET_UPDATE_PUBKEY= or -DPLUMASET_UPDATE_PUBKEY_FILE=)")
        else()
          set(line "${file_line}")
        endif()
      endif()
    endif()
  endif()

  if(NOT error STREQUAL "")
    set(line "")
  endif()
  set(${out_line} "${line}" PARENT_SCOPE)
  set(${out_error} "${error}" PARENT_SCOPE)
endfunction()
