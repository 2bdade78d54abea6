/*
 * Checks the support code behind the hash containers: prime table sizes, buffered entropy, bit
 * marks kept in a caller's int array, and the mapping from throw helpers to exception types,
 * messages and parameter names. Much of it is tables of inputs and expected results, with the
 * input or message streamed out on failure. The entropy test replaces the fill function in shared
 * state, so it must put the original back before it ends. It also sets the read index by hand,
 * under the state's lock, to control when a refill happens.
 */
#include "containers/hash_helpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "containers/throw_helper.h"

namespace Net::System {
namespace {

TEST(HashHelpers, PrimeSizes) {
    struct Case {
        int32_t min, prime;
    };
    // A request is rounded up to the next size on offer: 4 gives 7 although 5 is prime, because
    // small sizes come from a table. 7199369 is answered exactly, and one more goes on to the
    // search.
    for (Case c : {Case{0, 3}, Case{3, 3}, Case{4, 7}, Case{7199369, 7199369}, Case{7199370, 7199371}}) {
        EXPECT_EQ(HashHelpers::GetPrime(c.min), c.prime) << c.min;
    }
    // Above the table: the first prime whose predecessor is not divisible by 101.
    int32_t p = HashHelpers::GetPrime(7199370);
    EXPECT_TRUE(HashHelpers::IsPrime(p));
    EXPECT_NE((p - 1) % 101, 0);
    for (int32_t i = 7199371; i < p; i += 2)
        EXPECT_FALSE(HashHelpers::IsPrime(i) && (i - 1) % 101 != 0);
    // 607 is prime with 606 = 6 * 101: passed over by the search (but the table answers below 7199369).
    EXPECT_TRUE(HashHelpers::IsPrime(607));

    struct Expand {
        int32_t old, next;
    };
    // The old size is doubled and then rounded up to a prime: 3 gives 6 and so 7, 89 gives 178 and
    // so 197. In the last row the doubled value, 2147483646, still fits in an int32_t but is cut
    // to the maximum length.
    for (Expand c : {Expand{0, 3}, Expand{3, 7}, Expand{7, 17}, Expand{17, 37}, Expand{37, 89}, Expand{89, 197},
                     Expand{(1 << 30) - 1, HashHelpers::MaxPrimeArrayLength}}) {
        EXPECT_EQ(HashHelpers::ExpandPrime(c.old), c.next) << c.old;
    }
    // Doubling 1 << 30 gives 2147483648, one more than an int32_t can hold, and it is reported
    // with the same message as a negative request.
    for (auto call : std::vector<std::function<void()>>{[] { HashHelpers::GetPrime(-1); },
                                                        [] { HashHelpers::ExpandPrime(1 << 30); }}) {
        try {
            call();
            FAIL();
        } catch (const ArgumentException& e) {
            EXPECT_EQ(e.Message(), "Arg_HTCapacityOverflow");
        }
    }
    struct Prime {
        int32_t n;
        bool prime;
    };
    // 2 must pass although it is even, and 9 is the smallest odd number that needs a real divisor
    // to be rejected.
    for (Prime c : {Prime{2, true}, Prime{1, true}, Prime{9, false}, Prime{0, false}, Prime{7199369, true}}) {
        EXPECT_EQ(HashHelpers::IsPrime(c.n), c.prime) << c.n;
    }
    EXPECT_EQ(HashHelpers::GetMinPrime(), 3);
}

TEST(HashHelpers, EntropyRefillsEvery128Calls) {
    // A reference, not a copy: what is changed here is what GetEntropy uses, in this test and in
    // later ones.
    auto& state = HashHelpers::Entropy();
    auto original = state.fill;
    int fills = 0;
    // Byte i of a fill holds i plus the number of the fill, so the first starts 1, 2, 3 and the
    // second 2, 3, 4. The lambda refers to a local counter, so it must not stay installed after
    // the test.
    state.fill = [&](std::span<uint8_t> buffer) {
        ++fills;
        for (size_t i = 0; i < buffer.size(); ++i)
            buffer[i] = static_cast<uint8_t>(i + fills);
    };
    {
        std::lock_guard<std::mutex> lock(state.lockObj);
        // An index at the end marks the buffer as used up, so the next call refills however much
        // earlier calls had taken.
        state.currentIndex = HashHelpers::bufferSize;
    }
    int64_t first = HashHelpers::GetEntropy();
    EXPECT_EQ(first, 0x0807060504030201);  // bytes 1 .. 8, little-endian
    // With the call above these make 128 calls of 8 bytes each, which use up 1024 bytes from a
    // single fill; the 129th call needs another.
    for (int i = 1; i < 128; ++i)
        HashHelpers::GetEntropy();
    EXPECT_EQ(fills, 1);
    HashHelpers::GetEntropy();
    EXPECT_EQ(fills, 2);

    // A failing source raises and leaves the buffer used up, so the next call refills.
    {
        std::lock_guard<std::mutex> lock(state.lockObj);
        state.currentIndex = HashHelpers::bufferSize;
    }
    state.fill = [](std::span<uint8_t>) { throw Exception("no entropy"); };
    EXPECT_THROW(HashHelpers::GetEntropy(), Exception);
    state.fill = original;
    // The failed fill left the index at the end, so the first of these calls refills from the
    // restored source. Two successive values then have to differ.
    EXPECT_NE(HashHelpers::GetEntropy(), HashHelpers::GetEntropy());
}

TEST(BitHelper, MarksInsideItsWordsOnly) {
    int32_t words[2] = {0, 0};
    BitHelper bits(words);
    bits.MarkBit(33);
    // Bit 33 is bit 1 of the second word (33 = 32 + 1), hence the value 2.
    EXPECT_EQ(words[1], 2);
    EXPECT_TRUE(bits.IsMarked(33));
    // Two words cover bits 0 to 63. Positions outside them are ignored when marking and read as
    // unmarked.
    bits.MarkBit(64);
    bits.MarkBit(-1);
    EXPECT_FALSE(bits.IsMarked(64));
    EXPECT_FALSE(bits.IsMarked(-1));
    bits.MarkBit(31);
    EXPECT_TRUE(bits.IsMarked(31));
    // Bit 31 is the sign bit, so the word becomes the smallest int32_t. The exact match also shows
    // that marking -1 and 64 left no stray bit in this word.
    EXPECT_EQ(words[0], INT32_MIN);
    // The length is rounded up to whole 32-bit words: 32 bits fill one, a 33rd needs a second, and
    // none need none.
    EXPECT_EQ(BitHelper::ToIntArrayLength(0), 0);
    EXPECT_EQ(BitHelper::ToIntArrayLength(32), 1);
    EXPECT_EQ(BitHelper::ToIntArrayLength(33), 2);
}

TEST(ThrowHelper, KindsNamesAndMessages) {
    // One row per helper: the call that must throw, a check of the exception's dynamic type, and
    // the exact message and parameter name it must carry.
    struct Case {
        std::function<void()> call;
        std::function<bool(const Exception&)> isKind;
        std::string message, param;
    };
    auto outOfRange = [](const Exception& e) {
        return dynamic_cast<const ArgumentOutOfRangeException*>(&e) != nullptr;
    };
    std::string standard(ThrowHelper::ArgumentOutOfRangeMessage);
    std::vector<Case> cases = {
        {[] { ThrowHelper::ThrowArgumentOutOfRangeException(); }, outOfRange, standard, "index"},
        {[] { ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::capacity); }, outOfRange, standard,
         "capacity"},
        {[] {
             // Even with a resource given, the message expected here is the standard out-of-range
             // text and not the resource's name.
             ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::index,
                                                           ExceptionResource::ArgumentOutOfRange_NeedNonNegNum);
         },
         outOfRange, standard, "index"},
        {[] { ThrowHelper::ThrowArgumentException(ExceptionResource::Arg_ArrayPlusOffTooSmall); },
         [](const Exception& e) {
             // The second cast rules out the more specific out-of-range type, which would
             // otherwise pass as a plain argument error.
             return dynamic_cast<const ArgumentException*>(&e) != nullptr &&
                    dynamic_cast<const ArgumentOutOfRangeException*>(&e) == nullptr;
         },
         "Arg_ArrayPlusOffTooSmall", ""},
        {[] { ThrowHelper::ThrowArgumentNullException(ExceptionArgument::match); },
         [](const Exception& e) { return dynamic_cast<const ArgumentNullException*>(&e) != nullptr; },
         std::string(ThrowHelper::ArgumentNullMessage), "match"},
        {[] { ThrowHelper::ThrowKeyNotFoundException(); },
         [](const Exception& e) { return dynamic_cast<const KeyNotFoundException*>(&e) != nullptr; },
         std::string(ThrowHelper::KeyNotFoundMessage), ""},
        {[] { ThrowHelper::ThrowInvalidOperationException(ExceptionResource::InvalidOperation_EmptyStack); },
         [](const Exception& e) { return dynamic_cast<const InvalidOperationException*>(&e) != nullptr; },
         "InvalidOperation_EmptyStack", ""},
        {[] { ThrowHelper::ThrowNotSupportedException(ExceptionResource::NotSupported_KeyCollectionSet); },
         [](const Exception& e) { return dynamic_cast<const NotSupportedException*>(&e) != nullptr; },
         "NotSupported_KeyCollectionSet", ""},
        {[] { ThrowHelper::ThrowObjectDisposedException("reg", ExceptionResource::ObjectDisposed_RegKeyClosed); },
         [](const Exception& e) { return dynamic_cast<const ObjectDisposedException*>(&e) != nullptr; },
         "ObjectDisposed_RegKeyClosed", "reg"},
        {[] { ThrowHelper::ThrowSerializationException(ExceptionResource::Serialization_NullKey); },
         [](const Exception& e) { return dynamic_cast<const SerializationException*>(&e) != nullptr; },
         "Serialization_NullKey", ""},
    };
    for (auto& c : cases) {
        try {
            c.call();
            // This ends the whole test, so rows after a call that does not throw are not run; the
            // streamed message tells which row it was.
            FAIL() << c.message;
        } catch (const Exception& e) {
            // The exception is caught by reference, which keeps its dynamic type for this check;
            // catching by value would slice it to the base.
            EXPECT_TRUE(c.isKind(e)) << c.message;
            EXPECT_EQ(e.Message(), c.message);
            EXPECT_EQ(e.ParamName(), c.param) << c.message;
        }
    }
    EXPECT_EQ(ThrowHelper::GetArgumentName(ExceptionArgument::sourceBytesToCopy), "sourceBytesToCopy");
    // Numbers that match no enumerator, past the end or negative, give back an empty name instead
    // of throwing.
    EXPECT_EQ(ThrowHelper::GetArgumentName(static_cast<ExceptionArgument>(24)), "");
    EXPECT_EQ(ThrowHelper::GetResourceName(ExceptionResource::Argument_InvalidRegistryViewCheck),
              "Argument_InvalidRegistryViewCheck");
    EXPECT_EQ(ThrowHelper::GetResourceName(static_cast<ExceptionResource>(46)), "");
    EXPECT_EQ(ThrowHelper::GetResourceName(static_cast<ExceptionResource>(-1)), "");
}

}  // namespace
}  // namespace Net::System
