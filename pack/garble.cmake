# The garble cipher, shared by packing, unpacking and the garble command.
add_library(ekv_garble ${CMAKE_CURRENT_SOURCE_DIR}/garble.cpp)
target_link_libraries(ekv_garble PUBLIC ekv_format_core)
