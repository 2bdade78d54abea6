// The fuzz targets' entry points as a seeded random test: each seed corpus, then mutations of its seeds.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "fuzz/frame_fuzz_driver.h"

namespace {

using Input = std::vector<std::uint8_t>;
using Runner = int (*)(const std::uint8_t*, std::size_t);

// The corpus path starts from this source file's path as the compiler recorded it.
// directory_iterator throws when the folder is missing, and its order is unspecified, so the same
// index can name another seed on another machine.
std::vector<Input> Seeds(const char* corpus) {
    const auto dir = std::filesystem::path(__FILE__).parent_path() / "../../fuzz/corpus" / corpus;
    std::vector<Input> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return seeds;
}

// The seeds, then seeds with a few bytes flipped, cut or duplicated.
void RunCorpus(const char* corpus, Runner run, int rounds) {
    const std::vector<Input> seeds = Seeds(corpus);
    ASSERT_FALSE(seeds.empty()) << corpus;
    for (const Input& seed : seeds)
        run(seed.data(), seed.size());
    // The seed is fixed and mt19937's output is set by the standard, so a failing round comes back
    // as long as the corpus and its listing order stay the same.
    std::mt19937 rng(20261227);
    for (int round = 0; round < rounds; ++round) {
        Input data = seeds[rng() % seeds.size()];
        const int edits = 1 + int(rng() % 4);
        // An empty seed has no byte to pick, and the modulo by its size would divide by zero, so
        // it runs unedited.
        for (int e = 0; e < edits && !data.empty(); ++e) {
            const std::size_t at = rng() % data.size();
            switch (rng() % 4) {
                case 0:
                    data[at] ^= std::uint8_t(1u << (rng() % 8));
                    break;
                case 1:
                    // About a third of these bytes become 0xFF, a third 0x80 and the rest random.
                    // The first two have the top bit set, which makes a varint length go on.
                    data[at] = std::uint8_t(rng() % 3 == 0 ? 0xFF : rng() % 2 ? 0x80 : rng());
                    break;
                case 2:
                    // Since at is below the size, this can cut the tail but leaves at least one
                    // byte.
                    data.resize(at + 1);
                    break;
                default:
                    data.insert(data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at),
                                data.begin() + std::ptrdiff_t(std::min(data.size(), at + 1 + rng() % 16)));
                    break;
            }
        }
        run(data.data(), data.size());
    }
}

TEST(FrameFuzz, StreamReader) {
    RunCorpus("frame_stream_reader", FrameFuzz::RunStream, 20000);
}
TEST(FrameFuzz, DatagramReader) {
    RunCorpus("frame_datagram_reader", FrameFuzz::RunDatagram, 20000);
}
TEST(FrameFuzz, ConnectionRecords) {
    RunCorpus("connection_records", FrameFuzz::RunRecords, 20000);
}

}  // namespace
