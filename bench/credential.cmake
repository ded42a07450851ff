# Credential mode vs `secret-tool lookup` (bench/credential.sh); build this
# target in a Release build: cmake --build build/release --target bench_credential
add_custom_target(bench_credential
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/credential.sh $<TARGET_FILE:plumaset-gateway-desktop-exe> 30
  DEPENDS plumaset-gateway-desktop-exe
  USES_TERMINAL
  COMMENT "credential mode vs secret-tool lookup")
