// libFuzzer target: random read sequences over random bytes (see segment_reader_driver.h).
//   fuzz_segment_reader fuzz/corpus/segment_reader -max_total_time=60 -malloc_limit_mb=64 -rss_limit_mb=512

#include <cstddef>
#include <cstdint>

#include "fuzz/segment_reader_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return SegmentFuzz::Run(data, size);
}
