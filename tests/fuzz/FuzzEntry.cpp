// libFuzzer's entry for one target, chosen when the fuzzer is built (PEXILO_FUZZ_TARGET).
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzztargets::PEXILO_FUZZ_TARGET(data, size);
}
