// The client receive fuzz target's entry point as a seeded random test: its seed corpus, then mutations of it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "fuzz/client_receive_driver.h"

namespace {

using Input = std::vector<std::uint8_t>;

// Replays each corpus file unchanged, then runs 3000 copies of randomly picked seeds with one to
// four edits each. The test itself asserts only that the corpus is not empty.
TEST(ClientReceiveFuzz, SeedsAndMutations) {
    const auto dir = std::filesystem::path(__FILE__).parent_path() / "../../fuzz/corpus/client_receive";
    std::vector<Input> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_FALSE(seeds.empty());
    for (const Input& seed : seeds)
        ClientFuzz::Run(seed.data(), seed.size());
    // The constant repeats the same draws, but directory order is unspecified, so an index may
    // pick another seed elsewhere.
    std::mt19937 rng(20261228);
    for (int round = 0; round < 3000; ++round) {
        Input data = seeds[rng() % seeds.size()];
        const int edits = 1 + int(rng() % 4);
        // An empty seed skips the edits, since the modulo below would divide by zero.
        for (int e = 0; e < edits && !data.empty(); ++e) {
            const std::size_t at = rng() % data.size();
            switch (rng() % 3) {
                case 0:
                    data[at] ^= std::uint8_t(1u << (rng() % 8));
                    break;
                case 1:
                    data[at] = std::uint8_t(rng() % 3 == 0 ? 0xFF : rng());
                    break;
                default:
                    // Cuts the tail but keeps at least one byte: at 0 leaves one, the last index
                    // changes nothing.
                    data.resize(at + 1);
                    break;
            }
        }
        ClientFuzz::Run(data.data(), data.size());
    }
}

}  // namespace
