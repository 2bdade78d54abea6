// libFuzzer target: bytes expanded as gzip with a small bound (64 KiB), and what expands compressed and expanded
// again, which must give it back. Every input must expand or end in FormatException; any other exception, a
// crash or more memory than the bound allows is a fault.
//   fuzz_gzip fuzz/corpus/gzip -max_total_time=60 -malloc_limit_mb=64 -rss_limit_mb=512

#include <cstddef>
#include <cstdint>
#include <vector>

#include "containers/exception.h"
#include "runtime/extensions/un_zip_helper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr size_t kMaxOutput = size_t{64} << 10;
    using Net::Share::UnZipHelper;
    const std::vector<uint8_t> bytes(data, data + size);
    std::vector<uint8_t> expanded;
    try {
        expanded = UnZipHelper::Decompress(bytes, kMaxOutput);
    } catch (const Net::FormatException&) {
        return 0;
    }
    if (expanded.size() > kMaxOutput) __builtin_trap();
    if (UnZipHelper::Decompress(UnZipHelper::Compress(expanded), kMaxOutput) != expanded) __builtin_trap();
    return 0;
}
