# Decoder fuzzers: each checks a decoder against a plain reference decoder.
ekv_add_fuzzer(decode_lzh_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/decode_lzh_fuzz.cpp ekv_decode)
ekv_add_fuzzer(decode_fast_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/decode_fast_fuzz.cpp ekv_decode)
