#pragma once
// The framework's random numbers: RandomSafe, a subtractive generator (Knuth's method, in the exact
// form whose sequences applications may already depend on), with every draw taken under the generator's lock so
// that one instance can serve several threads; and RandomHelper with the process-wide instance and range draws.
//
// Two generators seeded alike give the same sequence from every operation. Operations made of several draws (a
// large-range Next, NextBytes, a redrawn float Range) do not hold the lock between their draws.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "runtime/reflection/collections.h"

namespace Net::System {

class RandomSafe {
public:
    static constexpr int32_t MBIG = 2147483647;  // the modulus 2^31 - 1
    static constexpr int32_t MSEED = 161803398;

    // Seeded with the system's millisecond tick count.
    RandomSafe();
    explicit RandomSafe(int32_t Seed);
    virtual ~RandomSafe() = default;
    RandomSafe(const RandomSafe&) = delete;
    RandomSafe& operator=(const RandomSafe&) = delete;

    // In [0, 1).
    virtual double Sample();
    // In [0, MBIG).
    virtual int32_t Next();
    // In [minValue, maxValue); minValue when the two are equal. minValue above maxValue: argument-out-of-range
    // naming "minValue".
    virtual int32_t Next(int32_t minValue, int32_t maxValue);
    // In [0, maxValue); 0 for 0. A negative maxValue: argument-out-of-range naming "maxValue".
    virtual int32_t Next(int32_t maxValue);
    virtual double NextDouble();
    // Each byte gets the low 8 bits of one draw. A null array: argument-null naming "buffer".
    virtual void NextBytes(const ByteArray& buffer);
    void NextBytes(std::span<uint8_t> buffer);

protected:
    // One draw under the lock.
    int32_t InternalSample();

private:
    double GetSampleForLargeRange();

    std::mutex mutex_;
    int32_t inext = 0;
    int32_t inextp = 0;
    int32_t SeedArray[56] = {};  // element 0 is never used
};

}  // namespace Net::System

namespace Net::Share {

class RandomHelper : public System::RandomSafe {
public:
    RandomHelper() = default;
    explicit RandomHelper(int32_t seed) : RandomSafe(seed) {}

    // The process-wide instance, seeded from the system's random source at first use. A replaced instance stays
    // valid for callers that still hold it.
    static std::shared_ptr<System::RandomSafe> random();
    // Replaces the process-wide instance with one seeded with Seed, for repeatable draws.
    static void InitSeed(int32_t Seed);

    // A draw of the process-wide instance in [smaller, larger).
    static int32_t Range(int32_t minValue, int32_t maxValue);
    // A draw of the process-wide instance in [smaller, larger] on a grid of 0.0001. When the grid has no point that
    // the draw can reach inside the bounds (a range narrower than the grid, or bounds beyond what the scaled draw
    // can express), the smaller bound.
    static float Range(float minValue, float maxValue);
    // The same draws from this instance.
    int32_t Range1(int32_t minValue, int32_t maxValue);
    float Range1(float minValue, float maxValue);
};

}  // namespace Net::Share
