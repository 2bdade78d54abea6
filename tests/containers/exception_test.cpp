/*
 * Checks through the order of catch clauses, and a dynamic cast, which exception kinds count as
 * which, and that message, what() and parameter name survive the throw.
 */
#include "containers/exception.h"

#include <gtest/gtest.h>

namespace Net {
namespace {

TEST(Exception, KindsStayDistinctAndCarryTheirTexts) {
    try {
        throw ArgumentNullException("Value cannot be null.", "match");
    } catch (const ArgumentOutOfRangeException&) {
        FAIL() << "argument-null caught as argument-out-of-range";
    } catch (const ArgumentException& e) {
        EXPECT_EQ(e.Message(), "Value cannot be null.");
        EXPECT_EQ(e.ParamName(), "match");
        EXPECT_STREQ(e.what(), "Value cannot be null.");
    }

    // Caught as the base type, so the cast is what proves the kind.
    try {
        throw ObjectDisposedException("disposed");
    } catch (const Exception& e) {
        EXPECT_NE(dynamic_cast<const InvalidOperationException*>(&e), nullptr);
        EXPECT_TRUE(e.ParamName().empty());
    }
}

}  // namespace
}  // namespace Net
