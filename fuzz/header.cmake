# The header reader and the listing over arbitrary bytes.
ekv_add_fuzzer(header_fuzz ${CMAKE_CURRENT_LIST_DIR}/header_fuzz.cpp ekv_listing ekv_format_core ekv_fatal)
