/*
 * Keeps a 56-slot table and two moving indices from which repeatable 31-bit numbers are drawn, and
 * shapes those numbers into integers, doubles, bytes and floats. A seed fills the table once;
 * after that a draw subtracts two entries, stores the result back and advances both indices, so
 * the count and order of draws decide what comes next. The second half holds the shared generator
 * in a snapshot slot: InitSeed swaps in a whole new generator instead of reseeding the current
 * one.
 */
#include "runtime/security/random_helper.h"

#include <sys/random.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "containers/exception.h"
#include "containers/shared_snapshot.h"
#include "engine/clock.h"

namespace Net::System {

namespace {

// The generator's arithmetic wraps at 32 bits (many seeds overflow it), which signed C++ arithmetic must not do.
int32_t WrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
int32_t WrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

// Two generators built on the same tick get the same seed and so the same sequence.
RandomSafe::RandomSafe() : RandomSafe(static_cast<int32_t>(::Engine::Clock::TickCount())) {}

RandomSafe::RandomSafe(int32_t Seed) {
    // std::abs has no valid result for INT32_MIN, so MBIG stands in. The sign of a seed is lost: 5
    // and -5 give the same sequence.
    const int32_t subtraction = Seed == INT32_MIN ? MBIG : std::abs(Seed);
    int32_t mj = MSEED - subtraction;
    SeedArray[55] = mj;
    int32_t mk = 1;
    for (int32_t i = 1; i < 55; ++i) {
        // 21 and 55 share no factor, so ii visits 1 to 54 once each in scattered order: 21, 42, 8,
        // 29 and so on.
        const int32_t ii = (21 * i) % 55;
        SeedArray[ii] = mk;
        mk = WrapSub(mj, mk);
        if (mk < 0) mk = WrapAdd(mk, MBIG);
        mj = SeedArray[ii];
    }
    for (int32_t k = 1; k < 5; ++k) {
        for (int32_t i = 1; i < 56; ++i) {
            // The mixing is done in place and its order matters: from i = 25, whose partner is
            // entry 1, it reads entries already changed in the same pass.
            SeedArray[i] = WrapSub(SeedArray[i], SeedArray[1 + (i + 30) % 55]);
            if (SeedArray[i] < 0) SeedArray[i] = WrapAdd(SeedArray[i], MBIG);
        }
    }
    inext = 0;
    // The indices start 21 apart, so the first draw subtracts entry 22 from entry 1. Both go from
    // 55 back to 1.
    inextp = 21;
}

int32_t RandomSafe::InternalSample() {
    std::lock_guard lock(mutex_);
    int32_t next = inext + 1;
    if (next >= 56) next = 1;
    int32_t nextp = inextp + 1;
    if (nextp >= 56) nextp = 1;
    int32_t r = WrapSub(SeedArray[next], SeedArray[nextp]);
    // A result equal to MBIG would make Sample return 1.0, which its range excludes.
    if (r == MBIG) --r;
    if (r < 0) r = WrapAdd(r, MBIG);
    SeedArray[next] = r;
    inext = next;
    inextp = nextp;
    return r;
}

double RandomSafe::Sample() {
    return InternalSample() * (1.0 / MBIG);
}

int32_t RandomSafe::Next() {
    return InternalSample();
}

double RandomSafe::GetSampleForLargeRange() {
    int32_t r = InternalSample();
    // A second draw picks the sign, so one sample costs two draws. The shifted sum runs from 0 to
    // 4294967292, which keeps the quotient below 1.
    if (InternalSample() % 2 == 0) r = -r;
    double d = r;
    d += 2147483646.0;  // int32 max - 1
    d /= 4294967293.0;  // 2 * int32 max - 1
    return d;
}

int32_t RandomSafe::Next(int32_t minValue, int32_t maxValue) {
    if (minValue > maxValue) {
        throw ArgumentOutOfRangeException("'minValue' cannot be greater than maxValue.", "minValue");
    }
    // The width needs 64 bits: from INT32_MIN to INT32_MAX it is 4294967295.
    const int64_t range = static_cast<int64_t>(maxValue) - minValue;
    // Equal bounds still use up a draw. With bounds 10 and 20, a sample of 0.57 gives 5 + 10 = 15.
    if (range <= MBIG) return static_cast<int32_t>(Sample() * static_cast<double>(range)) + minValue;
    // The sum lies in [minValue, maxValue] (the sample is below 1), so its low 32 bits are the value.
    const int64_t wide = static_cast<int64_t>(GetSampleForLargeRange() * static_cast<double>(range)) + minValue;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(wide)));
}

int32_t RandomSafe::Next(int32_t maxValue) {
    if (maxValue < 0) throw ArgumentOutOfRangeException("'maxValue' must be greater than zero.", "maxValue");
    return static_cast<int32_t>(Sample() * maxValue);
}

double RandomSafe::NextDouble() {
    return Sample();
}

void RandomSafe::NextBytes(const ByteArray& buffer) {
    if (buffer.IsNull()) throw ArgumentNullException("Value cannot be null.", "buffer");
    NextBytes(buffer->Span());
}

// One draw per byte, so filling 4 bytes and then 4 more gives the same bytes as filling 8 at once,
// if no other thread draws meanwhile.
void RandomSafe::NextBytes(std::span<uint8_t> buffer) {
    for (uint8_t& b : buffer)
        b = static_cast<uint8_t>(InternalSample() & 0xFF);
}

}  // namespace Net::System

namespace Net::Share {

namespace {

using Slot = System::SharedSnapshot<System::RandomSafe>;

int32_t FreshSeed() {
    uint32_t seed = 0;
    if (::getrandom(&seed, sizeof(seed), 0) != static_cast<ssize_t>(sizeof(seed))) {
        seed = ::Engine::Clock::TickCount() * 2654435761u;  // no entropy source: at least differ per start
    }
    return static_cast<int32_t>(seed);
}

Slot& Instance() {
    static Slot* const slot = new Slot(std::make_shared<System::RandomSafe>(FreshSeed()));  // never destroyed
    return *slot;
}

// The float grid is scaled in single precision; out-of-range products saturate instead of being undefined.
int32_t ScaledBound(float v) {
    const float scaled = v * 10000.0f;
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(scaled)) return 0;
    if (scaled >= 2147483648.0f) return INT32_MAX;
    if (scaled <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(scaled);
}

float FloatRange(System::RandomSafe& r, float minValue, float maxValue) {
    // If either bound is NaN, no point fits and the value passed as maxValue is returned.
    const float lo = minValue <= maxValue ? minValue : maxValue;
    const float hi = minValue <= maxValue ? maxValue : minValue;
    const int32_t a = ScaledBound(lo);
    const int32_t b = ScaledBound(hi);
    const auto value = [](int32_t n) { return static_cast<float>(n) * 0.0001f; };
    const auto fits = [&](float v) { return lo <= v && v <= hi; };
    // The draw gives a when a == b, else a value in [a, b). Interior grid points always fit; only the ends can
    // fall outside, so redrawing ends unless no reachable point fits.
    bool reachable = fits(value(a));
    if (!reachable && b > a) {
        const int64_t last = static_cast<int64_t>(b) - 1;
        // When b is a + 1, the first probe lies past the last draw and last - 1 lies before a, so
        // the test in the loop drops them.
        const int64_t probes[] = {static_cast<int64_t>(a) + 1, (static_cast<int64_t>(a) + last) / 2, last - 1, last};
        for (int64_t p : probes) {
            if (p >= a && p <= last && fits(value(static_cast<int32_t>(p)))) reachable = true;
        }
    }
    // Without this return the loop below would never end. No draw is used up here.
    if (!reachable) return lo;
    for (;;) {
        const float v = value(r.Next(a, b));
        if (fits(v)) return v;
    }
}

}  // namespace

std::shared_ptr<System::RandomSafe> RandomHelper::random() {
    return Instance().Load();
}

void RandomHelper::InitSeed(int32_t Seed) {
    Instance().Store(std::make_shared<System::RandomSafe>(Seed));
}

int32_t RandomHelper::Range(int32_t minValue, int32_t maxValue) {
    return random()->Next(std::min(minValue, maxValue), std::max(minValue, maxValue));
}

float RandomHelper::Range(float minValue, float maxValue) {
    return FloatRange(*random(), minValue, maxValue);
}

int32_t RandomHelper::Range1(int32_t minValue, int32_t maxValue) {
    return Next(std::min(minValue, maxValue), std::max(minValue, maxValue));
}

float RandomHelper::Range1(float minValue, float maxValue) {
    return FloatRange(*this, minValue, maxValue);
}

}  // namespace Net::Share
