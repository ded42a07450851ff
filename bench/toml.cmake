# TOML: parse + print of a generated 1 MiB Codex-like configuration with the
# project's lossless document, against toml++ (Debian libtomlplusplus-dev)
# parsing the same text. Run bench/toml_ratio.sh for the median ratio.
find_package(benchmark REQUIRED)
find_package(tomlplusplus REQUIRED)
add_executable(bench_toml ${CMAKE_CURRENT_LIST_DIR}/toml_bench.cpp)
target_link_libraries(bench_toml PRIVATE plumaset_core benchmark::benchmark tomlplusplus::tomlplusplus)
