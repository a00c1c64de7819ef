# Extract, test, print and sample; the decisions about output files.
add_library(ekv_extract
  ${CMAKE_CURRENT_SOURCE_DIR}/extract.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/output_file.cpp)
target_link_libraries(ekv_extract PUBLIC
  ekv_decode ekv_garble ekv_format ekv_console ekv_cmdline ekv_select ekv_match ekv_dos ekv_fatal)
