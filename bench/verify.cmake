# Verification of a staged installer (size + SHA-256 in one pass) against
# `sha256sum` of the same file. Run bench/verify_ratio.sh for the figures.
add_executable(bench_verify ${CMAKE_CURRENT_LIST_DIR}/verify_bench.cpp)
target_link_libraries(bench_verify PRIVATE plumaset_core)
