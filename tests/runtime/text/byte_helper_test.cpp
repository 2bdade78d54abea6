#include "runtime/text/byte_helper.h"

#include <gtest/gtest.h>

using Net::Helper::ByteHelper;

TEST(ByteHelper, ScalesRoundsAndNamesTheUnit) {
    struct Case {
        double size;
        const char* text;
    } cases[] = {
        {0, "0B"},
        {1023, "1023B"},
        {1024, "1K"},
        {1536, "1.5K"},
        {1048576, "1M"},
        {1048575, "1024K"},  // 1023.999 rounds up without a change of unit
        {1126.4, "1.1K"},
        {1024.0 * 1.125, "1.12K"},  // a tie goes to the even digit
        {1024.0 * 1.375, "1.38K"},
        {1073741824.0 * 3, "3G"},
        {1099511627776.0, "1T"},
        {1125899906842624.0, "1P"},
        {1125899906842624.0 * 4096, "4096P"},  // the unit list ends at P
        {-5000, "-5000B"},
        {-1e15, "-1E+15B"},
        {12.345, "12.34B"},  // 12.345 scales to the tie 1234.5
        {0.004, "0B"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ByteHelper::ToString(c.size), c.text) << c.size;
}
