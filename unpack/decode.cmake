# Bit reader, lookup tables and the decoders of methods 1-4 (pure codecs).
add_library(ekv_decode
  ${CMAKE_CURRENT_SOURCE_DIR}/huffman_table.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/decode_lzh.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/decode_fast.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/decode_member.cpp)
target_link_libraries(ekv_decode PUBLIC ekv_format_core)
