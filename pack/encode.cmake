# Encoders: bit writer, Huffman code construction, block coder, methods 1-4.
add_library(ekv_encode
  ${CMAKE_CURRENT_SOURCE_DIR}/bit_writer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/huffman_code.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/block_coder.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/match_search.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/encode_lzh.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/encode_fast.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/encode.cpp)
target_link_libraries(ekv_encode PUBLIC ekv_format_core ekv_garble)
