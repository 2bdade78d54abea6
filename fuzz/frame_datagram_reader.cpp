// libFuzzer target over FrameFuzz::RunDatagram (see frame_fuzz_driver.h).
//   fuzz_frame_datagram_reader fuzz/corpus/frame_datagram_reader -max_total_time=60 -malloc_limit_mb=256
//   -rss_limit_mb=1024

#include <cstddef>
#include <cstdint>

#include "fuzz/frame_fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return FrameFuzz::RunDatagram(data, size);
}
