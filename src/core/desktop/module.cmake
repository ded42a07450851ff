# The keychain read over the Secret Service protocol uses nettle and GMP
# for its transfer session (desktop/secret_transfer.cpp).
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle gmp)
target_link_libraries(plumaset_core PUBLIC PkgConfig::NETTLE)
