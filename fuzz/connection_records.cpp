// libFuzzer target over FrameFuzz::RunRecords (see frame_fuzz_driver.h).
//   fuzz_connection_records fuzz/corpus/connection_records -max_total_time=60 -malloc_limit_mb=256 -rss_limit_mb=1024

#include <cstddef>
#include <cstdint>

#include "fuzz/frame_fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return FrameFuzz::RunRecords(data, size);
}
