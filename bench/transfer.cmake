# Installer transfer over loopback TLS from the test file server: download_installer against
# `curl -o` of the same URL with the same CA. Run bench/transfer.sh for the ratios and peak RSS.
add_executable(bench_transfer ${CMAKE_CURRENT_LIST_DIR}/transfer_bench.cpp)
target_link_libraries(bench_transfer PRIVATE plumaset_core plumaset_testsupport)
