// The fuzz target's entry point as a seeded random test: the seed corpus, then random inputs.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "fuzz/segment_reader_driver.h"

namespace {

TEST(SegmentFuzz, SeedCorpus) {
    const auto dir = std::filesystem::path(__FILE__).parent_path() / "../../fuzz/corpus/segment_reader";
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SegmentFuzz::Run(data.data(), data.size());
        ++seeds;
    }
    EXPECT_GT(seeds, 0);
}

TEST(SegmentFuzz, RandomInputs) {
    std::mt19937 rng(20240601);
    std::vector<std::uint8_t> data;
    for (int round = 0; round < 20000; ++round) {
        data.resize(rng() % 96);
        // Bytes biased towards the varint edges.
        for (auto& b : data) {
            const unsigned r = rng() % 8;
            b = r == 0 ? 0x80 : r == 1 ? 0xFF : r == 2 ? 0x00 : std::uint8_t(rng());
        }
        SegmentFuzz::Run(data.data(), data.size());
    }
}

}  // namespace
