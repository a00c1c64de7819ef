# Encode then decode: every method, -jm mode and garbling must give back the input.
ekv_add_fuzzer(roundtrip_fuzz ${CMAKE_CURRENT_LIST_DIR}/roundtrip_fuzz.cpp ekv_encode ekv_decode ekv_garble)
