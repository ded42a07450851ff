# A name server that never answers (held_lookup.hpp): an object library, so that its getaddrinfo is
# linked into a program whether or not the program names anything of it, and comes before the C
# library's for every shared library the program loads.
add_library(plumaset_held_lookup OBJECT ${CMAKE_CURRENT_LIST_DIR}/held_lookup.cpp)
target_include_directories(plumaset_held_lookup PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(plumaset_held_lookup PUBLIC ${CMAKE_DL_LIBS})
# The operations that go to the network, each while its gateway's or server's name is held.
target_link_libraries(integration_name_lookup PRIVATE plumaset_held_lookup)
