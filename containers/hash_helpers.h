#pragma once
// Table sizes of the hashed containers (MyDictionary, FastHashSet), a cryptographic entropy source, and BitHelper,
// the bit set over caller-supplied words that the set operations of FastHashSet mark positions in.

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <span>
#include <string>

#include "containers/exception.h"

namespace Net::System {

class HashHelpers {
public:
    // The chain length past which MyDictionary rebuilds its table.
    static constexpr int32_t HashCollisionThreshold = 100;
    // The largest table size ExpandPrime hands out (7FEFFFFD); itself a prime.
    static constexpr int32_t MaxPrimeArrayLength = 2146435069;
    // Bytes of random data fetched at a time by GetEntropy.
    static constexpr int32_t bufferSize = 1024;

    static constexpr std::array<int32_t, 72> primes = {
        3,      7,       11,      17,      23,      29,      37,      47,      59,      71,      89,      107,
        131,    163,     197,     239,     293,     353,     431,     521,     631,     761,     919,     1103,
        1327,   1597,    1931,    2333,    2801,    3371,    4049,    4861,    5839,    7013,    8419,    10103,
        12143,  14591,   17519,   21023,   25229,   30293,   36353,   43627,   52361,   62851,   75431,   90523,
        108631, 130363,  156437,  187751,  225307,  270371,  324449,  389357,  467237,  560689,  672827,  807403,
        968897, 1162687, 1395263, 1674319, 2009191, 2411033, 2893249, 3471899, 4166287, 4999559, 5999471, 7199369,
    };
    static_assert(primes.size() == 72 && primes.back() == 7199369);

    // Trial division; 1 counts as prime.
    static bool IsPrime(int32_t candidate) {
        if ((candidate & 1) != 0) {
            auto limit = static_cast<int32_t>(std::sqrt(static_cast<double>(candidate)));
            for (int32_t divisor = 3; divisor <= limit; divisor += 2) {
                if (candidate % divisor == 0) return false;
            }
            return true;
        }
        return candidate == 2;
    }

    // The smallest table size of at least min: from the table, else the first prime p >= (min | 1) with
    // (p - 1) % 101 != 0, else min itself. A negative min is argument "Arg_HTCapacityOverflow".
    static int32_t GetPrime(int32_t min) {
        if (min < 0) throw ArgumentException("Arg_HTCapacityOverflow");
        for (int32_t prime : primes) {
            if (prime >= min) return prime;
        }
        for (int32_t i = min | 1; i < INT32_MAX; i += 2) {
            if (IsPrime(i) && (i - 1) % 101 != 0) return i;
        }
        return min;
    }

    static int32_t GetMinPrime() { return primes[0]; }

    // The next size when a full table of oldSize grows. 2^30 or more is argument "Arg_HTCapacityOverflow".
    static int32_t ExpandPrime(int32_t oldSize) {
        if (oldSize >= (1 << 30)) throw ArgumentException("Arg_HTCapacityOverflow");
        int32_t doubled = 2 * oldSize;
        if (doubled > MaxPrimeArrayLength) return MaxPrimeArrayLength;
        return GetPrime(doubled);
    }

    // 8 fresh random bytes from the kernel's cryptographic generator, as a little-endian int64. The generator is
    // asked for 1024 bytes at a time; two callers never receive the same bytes. A failing generator raises, and
    // the next call tries to refill again.
    static int64_t GetEntropy() {
        EntropyState& state = Entropy();
        std::lock_guard<std::mutex> lock(state.lockObj);
        if (state.currentIndex == bufferSize) {
            state.fill(std::span<uint8_t>(state.data));
            state.currentIndex = 0;
        }
        uint64_t value = 0;
        for (int32_t i = 7; i >= 0; --i)
            value = (value << 8) | state.data[static_cast<size_t>(state.currentIndex + i)];
        state.currentIndex += 8;
        return static_cast<int64_t>(value);
    }

    // The entropy buffer and its source. `fill` may be replaced, before any concurrent use, to feed known bytes.
    struct EntropyState {
        std::mutex lockObj;
        std::array<uint8_t, bufferSize> data{};
        int32_t currentIndex = bufferSize;
        std::function<void(std::span<uint8_t>)> fill = FillFromKernel;
    };
    // Made on first use and never destroyed.
    static EntropyState& Entropy() {
        static EntropyState* state = new EntropyState();
        return *state;
    }

private:
    static void FillFromKernel(std::span<uint8_t> buffer) {
        size_t done = 0;
        while (done < buffer.size()) {
            ssize_t n = getrandom(buffer.data() + done, buffer.size() - done, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw Exception(std::string("the random generator failed: ") + std::strerror(errno));
            }
            done += static_cast<size_t>(n);
        }
    }
};

// A bit set over caller-supplied 32-bit words (zeroed and owned by the caller, on its stack or the heap). A bit
// position whose word lies outside the words is ignored by MarkBit and reads as unmarked.
class BitHelper {
public:
    static constexpr uint8_t MarkedBitFlag = 1;
    static constexpr uint8_t IntSize = 32;

    explicit BitHelper(std::span<int32_t> words) noexcept : m_words(words) {}

    void MarkBit(int32_t bitPosition) noexcept {
        if (bitPosition < 0) return;
        auto word = static_cast<size_t>(bitPosition / IntSize);
        if (word < m_words.size()) m_words[word] |= static_cast<int32_t>(Bit(bitPosition));
    }

    bool IsMarked(int32_t bitPosition) const noexcept {
        if (bitPosition < 0) return false;
        auto word = static_cast<size_t>(bitPosition / IntSize);
        return word < m_words.size() && (static_cast<uint32_t>(m_words[word]) & Bit(bitPosition)) != 0;
    }

    // Words needed for n bits.
    static int32_t ToIntArrayLength(int32_t n) noexcept { return n > 0 ? ((n - 1) / IntSize + 1) : 0; }

private:
    static uint32_t Bit(int32_t bitPosition) noexcept {
        return static_cast<uint32_t>(MarkedBitFlag) << (bitPosition % IntSize);
    }

    std::span<int32_t> m_words;
};

}  // namespace Net::System
