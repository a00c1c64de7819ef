# Codec throughput: the Google Benchmark suite and the driver of bench/compare.
add_executable(codec_bench ${CMAKE_CURRENT_LIST_DIR}/codec_bench.cpp)
target_link_libraries(codec_bench PRIVATE ekv_encode ekv_decode ekv_format_core benchmark::benchmark)
add_executable(codec_driver ${CMAKE_CURRENT_LIST_DIR}/codec_driver.cpp)
target_link_libraries(codec_driver PRIVATE ekv_encode ekv_decode ekv_format_core)
# The CRC against zlib's in the same process, when zlib is there.
find_package(ZLIB)
if(ZLIB_FOUND)
  add_executable(crc_compare ${CMAKE_CURRENT_LIST_DIR}/crc_compare.cpp)
  target_link_libraries(crc_compare PRIVATE ekv_format_core ekv_encode ekv_decode ZLIB::ZLIB)
endif()
