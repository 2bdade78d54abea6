// libFuzzer target over ClientFuzz::Run (see client_receive_driver.h).
//   fuzz_client_receive fuzz/corpus/client_receive -max_total_time=60 -malloc_limit_mb=256 -rss_limit_mb=1024

#include <cstddef>
#include <cstdint>

#include "fuzz/client_receive_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return ClientFuzz::Run(data, size);
}
