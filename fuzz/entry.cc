// The libFuzzer entry point; KVX_FUZZ_TARGET names the target it drives.
#include <cstddef>
#include <cstdint>

#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kvx_fuzz::KVX_FUZZ_TARGET(data, size);
}
