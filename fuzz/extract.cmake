# test_member over whole arbitrary archives, read through the file layer.
ekv_add_fuzzer(extract_fuzz ${CMAKE_CURRENT_LIST_DIR}/extract_fuzz.cpp ekv_extract)
if(TARGET ekv_extract_fixtures)
  add_executable(extract_fuzz_seeds ${CMAKE_CURRENT_LIST_DIR}/extract_fuzz_seeds.cpp)
  target_link_libraries(extract_fuzz_seeds PRIVATE ekv_extract_fixtures)
endif()
