/*
 * Checks the edges of the runtime's value types: null against empty strings, decimal text and
 * range, calendar limits, and the link between clock time, offset and UTC. Times are counted in
 * ticks of 100 ns from 1 January of year 1. The parsers are driven by tables, where a row's
 * expected value is compared only if the text should parse. The tests share no state and can run
 * in any order.
 */
#include "runtime/values/builtin_types.h"

#include <gtest/gtest.h>

#include "containers/exception.h"

using namespace Net;

TEST(BuiltinTypes, StringTellsNullFromEmpty) {
    EXPECT_TRUE(String().IsNull());
    EXPECT_TRUE(String(static_cast<const char*>(nullptr)).IsNull());
    EXPECT_FALSE(String("").IsNull());
    EXPECT_TRUE(String("").IsNullOrEmpty());
    // Null and empty are different values and null sorts first, although str() returns "" for
    // both. Only get() and IsNull tell them apart.
    EXPECT_NE(String(), String(""));
    EXPECT_EQ(String("a"), String(std::string("a")));
    EXPECT_LT(String(), String(""));
    EXPECT_EQ(String().str(), "");
    EXPECT_EQ(String().get(), nullptr);
}

TEST(BuiltinTypes, DecimalParsesFormatsAndComparesByValue) {
    struct Row {
        const char* text;
        bool ok;
        const char* formatted;
    };
    // The digits after the point are kept as written, outer blanks are dropped, and a zero loses
    // its minus sign. Exponents are refused.
    const Row rows[] = {
        {"0", true, "0"},
        {"-1.50", true, "-1.50"},
        {" 42 ", true, "42"},
        {"+.5", true, "0.5"},
        {"79228162514264337593543950335", true, "79228162514264337593543950335"},  // 2^96 - 1
        {"79228162514264337593543950336", false, ""},
        {"1e5", false, ""},
        {"", false, ""},
        {"-", false, ""},
        {"1.2.3", false, ""},
        {"-0.00", true, "0.00"},
    };
    for (const Row& r : rows) {
        Decimal d;
        EXPECT_EQ(Decimal::TryParse(r.text, d), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(d.ToString(), r.formatted) << r.text;
        }
    }
    Decimal a, b, c;
    ASSERT_TRUE(Decimal::TryParse("1.50", a));
    ASSERT_TRUE(Decimal::TryParse("1.5", b));
    ASSERT_TRUE(Decimal::TryParse("-0", c));
    // Equality is by value, so 150 hundredths equal 15 tenths although the two format differently.
    EXPECT_EQ(a, b);
    EXPECT_EQ(c, Decimal());
    EXPECT_FALSE(a == Decimal::FromInt64(1));
    // The magnitude, 2^63, does not fit in int64_t, so negating the input as a signed number would
    // overflow.
    EXPECT_EQ(Decimal::FromInt64(INT64_MIN).ToString(), "-9223372036854775808");
}

TEST(BuiltinTypes, DateTimeCalendarAndText) {
    const DateTime d(2024, 2, 29, 23, 59, 58, 123);
    EXPECT_EQ(d.Year(), 2024);
    EXPECT_EQ(d.Month(), 2);
    EXPECT_EQ(d.Day(), 29);
    EXPECT_EQ(d.Hour(), 23);
    EXPECT_EQ(d.Minute(), 59);
    EXPECT_EQ(d.Second(), 58);
    EXPECT_EQ(d.Millisecond(), 123);
    EXPECT_EQ(d.ToString(), "02/29/2024 23:59:58");
    EXPECT_EQ(DateTime(1, 1, 1).Ticks(), 0);
    // A millisecond has 10000 ticks, so the last one that can be named is followed by 9999 more up
    // to MaxTicks.
    EXPECT_EQ(DateTime(9999, 12, 31, 23, 59, 59, 999).Ticks() + 9999, DateTime::MaxTicks);
    EXPECT_EQ(DateTime(1970, 1, 1).Ticks(), 621355968000000000);  // the Unix epoch
    EXPECT_THROW(DateTime(2023, 2, 29), ArgumentOutOfRangeException);
    EXPECT_THROW(DateTime(-1), ArgumentOutOfRangeException);
    EXPECT_THROW(DateTime(DateTime::MaxTicks + 1), ArgumentOutOfRangeException);

    const DateTime utc(5, DateTimeKind::Utc);
    EXPECT_EQ(utc.Kind(), DateTimeKind::Utc);
    EXPECT_EQ(utc.Ticks(), 5);
    EXPECT_EQ(utc, DateTime(5));  // the kind takes no part in equality

    struct Row {
        const char* text;
        bool ok;
        int64_t ticks;
    };
    // Year-first dates take dashes or slashes, and the month-first form takes slashes. The
    // fraction .5 means half a second, thus 500 ms. Text left over after a valid time fails the
    // whole parse.
    const Row rows[] = {
        {"2024-02-29", true, DateTime(2024, 2, 29).Ticks()},
        {"2024/2/9 7:05", true, DateTime(2024, 2, 9, 7, 5).Ticks()},
        {"02/29/2024 23:59:58", true, DateTime(2024, 2, 29, 23, 59, 58).Ticks()},
        {"2024-01-02T03:04:05.5", true, DateTime(2024, 1, 2, 3, 4, 5, 500).Ticks()},
        {"2023-02-29", false, 0},
        {"2024-13-01", false, 0},
        {"yesterday", false, 0},
        {"2024-01-02 25:00", false, 0},
        {"2024-01-02 10:00 junk", false, 0},
    };
    for (const Row& r : rows) {
        DateTime out;
        EXPECT_EQ(DateTime::TryParse(r.text, out), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(out.Ticks(), r.ticks) << r.text;
        }
    }
}

TEST(BuiltinTypes, TimeSpanAndOffsets) {
    EXPECT_EQ(TimeSpan().ToString(), "00:00:00");
    // 15 ticks are 1.5 microseconds, shown as seven decimals. A span of whole seconds, as above,
    // has no fraction.
    EXPECT_EQ(TimeSpan{DateTime::TicksPerDay + 15}.ToString(), "1.00:00:00.0000015");
    EXPECT_EQ(TimeSpan{INT64_MIN}.ToString(), "-10675199.02:48:05.4775808");

    const int64_t clock = DateTime(2024, 5, 1, 12, 0).Ticks();
    const DateTimeOffset o = DateTimeOffset::Create(clock, -90);
    EXPECT_EQ(o.ClockTicks(), clock);
    // UTC is the clock time minus the offset: 12:00 less -90 minutes is 13:30.
    EXPECT_EQ(o.utcDateTime.Ticks(), DateTime(2024, 5, 1, 13, 30).Ticks());
    EXPECT_EQ(o.utcDateTime.Kind(), DateTimeKind::Utc);
    EXPECT_EQ(o.ToString(), "05/01/2024 12:00:00 -01:30");
    EXPECT_EQ(o, DateTimeOffset::FromClockTicks(o.utcDateTime.Ticks(), 0));  // the same instant
    EXPECT_THROW(DateTimeOffset::Create(clock, 15 * 60), ArgumentOutOfRangeException);
    // Clock tick 0 at an offset of +60 minutes would put UTC one hour before the first
    // representable instant.
    EXPECT_THROW(DateTimeOffset::Create(0, 60), ArgumentOutOfRangeException);
}
