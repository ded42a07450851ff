# The gateway settings built into the program: the base URL (the GATEWAY_BASE_URL build setting)
# and the trust anchors, the public root certificates of the ca-certificates package, read here
# at configure time and compiled in. The program never reads a certificate store at run time.
set(PLUMASET_TRUST_ANCHORS_FILE "/etc/ssl/certs/ca-certificates.crt"
    CACHE FILEPATH "PEM bundle compiled in as the trust anchors for the gateway")

# An origin only (scheme, host, optional port): request paths are appended to it as they are.
if(NOT GATEWAY_BASE_URL MATCHES "^https://([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])(:[0-9]+)?$")
  message(FATAL_ERROR "GATEWAY_BASE_URL must be an https:// origin with no path and no trailing slash, "
                      "not \"${GATEWAY_BASE_URL}\"")
endif()

if(NOT EXISTS "${PLUMASET_TRUST_ANCHORS_FILE}")
  message(FATAL_ERROR "Trust anchors not found: ${PLUMASET_TRUST_ANCHORS_FILE} (install ca-certificates)")
endif()
file(STRINGS "${PLUMASET_TRUST_ANCHORS_FILE}" anchor_starts REGEX "^-----BEGIN CERTIFICATE-----$")
list(LENGTH anchor_starts anchor_count)
if(anchor_count EQUAL 0)
  message(FATAL_ERROR "No certificate in ${PLUMASET_TRUST_ANCHORS_FILE}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PLUMASET_TRUST_ANCHORS_FILE}")

# A byte array rather than a string literal: the bundle is far longer than the literal length
# compilers must support.
file(READ "${PLUMASET_TRUST_ANCHORS_FILE}" anchors_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," anchors_bytes "${anchors_hex}")
set(builtin_gateway_generated "${CMAKE_CURRENT_BINARY_DIR}/generated/builtin_gateway_data.cpp")
file(CONFIGURE OUTPUT "${builtin_gateway_generated}" @ONLY CONTENT [=[
// Generated at configure time by src/app/builtin_gateway.cmake; do not edit.
#include <cstddef>

namespace builtin_gateway::data {

extern const char kBaseUrl[];
extern const unsigned char kTrustAnchors[];
extern const std::size_t kTrustAnchorsSize;

const char kBaseUrl[] = "@GATEWAY_BASE_URL@";
const unsigned char kTrustAnchors[] = {@anchors_bytes@};
const std::size_t kTrustAnchorsSize = sizeof kTrustAnchors;

}  // namespace builtin_gateway::data
]=])

# A library of its own, so that tests can check what the program has built in.
add_library(plumaset_builtin_gateway STATIC ${CMAKE_CURRENT_SOURCE_DIR}/builtin_gateway.cpp ${builtin_gateway_generated})
target_include_directories(plumaset_builtin_gateway PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(plumaset_builtin_gateway PUBLIC plumaset_core)

target_link_libraries(plumaset-gateway-desktop PRIVATE plumaset_builtin_gateway)
