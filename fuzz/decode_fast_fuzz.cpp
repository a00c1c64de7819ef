// Method 4 decoder against the reference decoder.
#include "fuzz/decode_fuzz_main.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ekv::fuzz::check_decoder(4, data, size);
  return 0;
}
