// Net::Rect, Net::Color and Net::Color32, with their conversions to the engine's types.

#include <cmath>
#include <functional>
#include <type_traits>

#include <gtest/gtest.h>

#include "containers/exception.h"
#include "engine/math_types.h"
#include "serialization/model/color.h"
#include "serialization/model/color32.h"
#include "serialization/model/rect.h"

namespace {

using Net::Color;
using Net::Color32;
using Net::Rect;
using Net::Vector2;
using Net::Vector3;

constexpr float kTol = 1e-5f;

TEST(Rect, ContainsIncludesTheLeftAndTopEdgesOnly) {
    const Rect r(0, 0, 10, 10);
    const struct {
        Vector2 p;
        bool inside;
    } cases[] = {
        {{0, 0}, true},         {{10, 5}, false},     {{5, 10}, false},
        {{9.99f, 9.99f}, true}, {{-0.01f, 5}, false}, {{5, 0}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(r.Contains(c.p), c.inside) << c.p.ToString();
        // The third coordinate is ignored, so 99, far outside the rectangle, must not matter.
        // ContainsXZ below tests z in place of y and ignores y instead.
        EXPECT_EQ(r.Contains(Vector3(c.p.x, c.p.y, 99)), c.inside) << c.p.ToString();
        EXPECT_EQ(r.ContainsXZ(Vector3(c.p.x, 99, c.p.y)), c.inside) << c.p.ToString();
    }
    // A negative size counts only with allowInverse.
    const Rect inverse(10, 10, -10, -10);
    EXPECT_FALSE(inverse.Contains(Vector3(5, 5, 0)));
    EXPECT_FALSE(inverse.Contains(Vector3(5, 5, 0), false));
    EXPECT_TRUE(inverse.Contains(Vector3(5, 5, 0), true));
    // The corner the rectangle starts from is inside and the far one, at (0, 0), is not, so the
    // rule for edges follows the origin when the size is negative.
    EXPECT_TRUE(inverse.Contains(Vector3(10, 10, 0), true));
    EXPECT_FALSE(inverse.Contains(Vector3(0, 0, 0), true));
}

TEST(Rect, EdgesAndSetters) {
    Rect r(0, 0, 10, 10);
    // Moving one edge keeps the opposite one: the right edge stays at 10, so the width becomes 10
    // - 2 = 8. The checks below build on each other, so their order matters.
    r.SetXMin(2);
    EXPECT_EQ(r.x(), 2.0f);
    EXPECT_EQ(r.width(), 8.0f);
    EXPECT_EQ(r.xMax(), 10.0f);
    r.SetYMax(5);
    EXPECT_EQ(r.height(), 5.0f);
    EXPECT_EQ(r.yMin(), 0.0f);
    // Centring keeps the 8 by 5 size, so the origin moves to (-8 / 2, -5 / 2).
    r.SetCenter({0, 0});
    EXPECT_EQ(r.x(), -4.0f);
    EXPECT_EQ(r.y(), -2.5f);
    EXPECT_TRUE(r.size().Equals(Vector2(8, 5)));
    EXPECT_EQ(r.right(), 4.0f);
    EXPECT_EQ(r.bottom(), 2.5f);
    // The maximum corner stays at (4, 2.5) and the size grows instead.
    r.SetMin({-10, -10});
    EXPECT_TRUE(r.max().Equals(Vector2(4, 2.5f)));
    // MinMaxRect takes edges and the constructor takes sizes: 4 - 1 = 3 and 6 - 2 = 4.
    EXPECT_TRUE(Rect::MinMaxRect(1, 2, 4, 6) == Rect(1, 2, 3, 4));
    EXPECT_TRUE(Rect(Vector2(1, 2), Vector2(3, 4)) == Rect(1, 2, 3, 4));
    EXPECT_TRUE(Rect::OrderMinMax(Rect(10, 10, -10, -10)) == Rect(0, 0, 10, 10));
}

TEST(Rect, OverlapsAndNormalizedPoints) {
    const Rect a(0, 0, 10, 10);
    EXPECT_TRUE(a.Overlaps(Rect(5, 5, 10, 10)));
    EXPECT_FALSE(a.Overlaps(Rect(10, 0, 5, 5)));  // touching edges do not overlap
    // This rectangle runs backwards from (20, 20) to (5, 5). It does cover part of a, but that
    // counts only when inverse sizes are allowed.
    EXPECT_FALSE(a.Overlaps(Rect(20, 20, -15, -15)));
    EXPECT_TRUE(a.Overlaps(Rect(20, 20, -15, -15), true));
    // Both directions clamp to the rectangle: the factor 2 counts as 1 and gives y = 10, and below
    // 20 / 10 = 2 also becomes 1.
    EXPECT_TRUE(Rect::NormalizedToPoint(a, {0.5f, 2}).Equals(Vector2(5, 10)));
    EXPECT_TRUE(Rect::PointToNormalized(a, {5, 20}).Equals(Vector2(0.5f, 1)));
}

TEST(Rect, EqualityHashTextAndEngineForms) {
    EXPECT_EQ(Rect(0, 0, 1, 1).ToString(), "(x:0.00, y:0.00, width:1.00, height:1.00)");
    EXPECT_EQ(Rect(1.5f, 2, 3, 4).ToString("F0"), "(x:2, y:2, width:3, height:4)");
    // Equality is exact; a difference of about 1e-6 in the height is enough.
    EXPECT_TRUE(Rect(1, 2, 3, 4) != Rect(1, 2, 3, 4.000001f));
    EXPECT_TRUE(Rect(-0.0f, 0, 0, 0) == Rect());
    EXPECT_EQ(Rect(-0.0f, 0, 0, 0).GetHashCode(), Rect().GetHashCode());
    EXPECT_TRUE(Rect(NAN, 0, 0, 0).Equals(Rect(NAN, 0, 0, 0)));
    EXPECT_FALSE(Rect(NAN, 0, 0, 0) == Rect(NAN, 0, 0, 0));

    const Engine::Rect e = Rect(1, 2, 3, 4);
    EXPECT_EQ(e.height, 4.0f);
    EXPECT_TRUE(Rect(1, 2, 3, 4) == e);
    EXPECT_TRUE(e == Rect(1, 2, 3, 4));
    // With mixed operands the left one decides the result type. A change to the overloads would
    // stop this from compiling.
    static_assert(std::is_same_v<decltype(Rect() + Engine::Rect()), Rect>);
    static_assert(std::is_same_v<decltype(Engine::Rect() * Rect()), Engine::Rect>);
    EXPECT_TRUE((Rect(1, 2, 3, 4) * Engine::Rect(2, 2, 2, 2)) == Rect(2, 4, 6, 8));
}

TEST(Color, ToColor32TruncatesWhileTheEngineRounds) {
    const Color c(1.5f, 0.5f, -1, 0.25f);
    const Color32 c32 = c;
    // Channels are clamped first, so 1.5 gives 255 and -1 gives 0. Then 0.5 * 255 = 127.5 is cut
    // to 127 and 0.25 * 255 = 63.75 to 63, where the engine's conversion gives 128 and 64.
    EXPECT_EQ(c32.r, 255);
    EXPECT_EQ(c32.g, 127);
    EXPECT_EQ(c32.b, 0);
    EXPECT_EQ(c32.a, 63);
    const Engine::Color32 e32 = c;
    EXPECT_EQ(e32.r, 255);
    EXPECT_EQ(e32.g, 128);  // 127.5 rounds to the even 128
    EXPECT_EQ(e32.b, 0);
    EXPECT_EQ(e32.a, 64);

    const Color back = Color32(255, 51, 0, 255);
    // 51 / 255 = 0.2.
    EXPECT_NEAR(back.g, 0.2f, kTol);
    EXPECT_EQ(back.r, 1.0f);
    EXPECT_TRUE(Color(Engine::Color32(0, 255, 0, 255)) == Color(0, 1, 0, 1));
}

TEST(Color, HexRoundTripsThroughTheEngineTypes) {
    // The engine's 8-bit colour leaves its RGB text in hex; converting back keeps every byte, alpha included.
    const Color32 fromEngine = Engine::Color32(10, 20, 30, 128);
    // 10, 20 and 30 are 0A, 14 and 1E. Alpha is not part of the text and travels in its own field,
    // which the next check covers.
    EXPECT_EQ(fromEngine.hex.str(), "0A141E");
    EXPECT_TRUE(fromEngine == Engine::Color32(10, 20, 30, 128));
    const Engine::Color32 again = fromEngine;
    EXPECT_TRUE(again == Engine::Color32(10, 20, 30, 128));

    // When hex is set it is what the engine reads; equality ignores it.
    Color32 marked(0, 0, 0, 200);
    // Six digits carry no alpha, so the 200 from the field is kept. The eight digits further down
    // end in 40, which is 64 and replaces it.
    marked.hex = "FF8000";
    const Engine::Color32 parsed = marked;
    EXPECT_TRUE(parsed == Engine::Color32(255, 128, 0, 200));
    EXPECT_TRUE(marked == Color32(0, 0, 0, 200));
    marked.hex = "FF800040";
    EXPECT_TRUE(static_cast<Engine::Color32>(marked) == Engine::Color32(255, 128, 0, 64));
    // Text that cannot be parsed is ignored, and the channel values are used instead.
    marked.hex = "not a colour";
    EXPECT_TRUE(static_cast<Engine::Color32>(marked) == Engine::Color32(0, 0, 0, 200));

    Color withHex(0, 1, 0, 0.5f);
    withHex.hex = "FF0000";
    // The hex text wins over the green channels, while alpha still comes from the field because
    // the text has six digits.
    const Engine::Color e = withHex;
    EXPECT_TRUE(e == Engine::Color(1, 0, 0, 0.5f));
    EXPECT_TRUE(withHex == Color(0, 1, 0, 0.5f));
    // Net::Color and Net::Color32 pass the hex text on to each other in both directions.
    const Color32 carried = withHex;
    EXPECT_EQ(carried.hex.str(), "FF0000");
    EXPECT_EQ(Color(carried).hex.str(), "FF0000");
    EXPECT_TRUE(Color(Engine::Color(0.1f, 0.2f, 0.3f, 0.4f)).hex.IsNullOrEmpty());
    // A colour built from channels has a hex string that is not null, while the default
    // constructor leaves it null.
    EXPECT_FALSE(Color(1, 2, 3).hex.IsNull());
    EXPECT_TRUE(Color().hex.IsNull());
}

TEST(Color, HsvConversions) {
    // Hue, saturation and value run from 0 to 1, so a sector is a sixth. For (0.2, 0.4, 0.8) the
    // spread is 0.6, so s = 0.6 / 0.8 = 0.75 and h = (4 + (0.2 - 0.4) / 0.6) / 6, about 0.611.
    // Greys have no hue and report 0.
    const struct {
        Color rgb;
        float h, s, v;
    } cases[] = {
        {{1, 0, 0}, 0, 1, 1},
        {{0, 1, 0}, 1 / 3.0f, 1, 1},
        {{0, 0, 1}, 2 / 3.0f, 1, 1},
        {{1, 1, 0}, 1 / 6.0f, 1, 1},
        {{1, 0, 1}, 5 / 6.0f, 1, 1},
        {{0.5f, 0.25f, 0.25f}, 0, 0.5f, 0.5f},
        {{0.5f, 0.5f, 0.5f}, 0, 0, 0.5f},
        {{0, 0, 0}, 0, 0, 0},
        {{0.2f, 0.4f, 0.8f}, 0.6111111f, 0.75f, 0.8f},
    };
    for (const auto& c : cases) {
        // No valid result is negative, so an output left unwritten shows up.
        float h = -1, s = -1, v = -1;
        Color::RGBToHSV(c.rgb, h, s, v);
        EXPECT_NEAR(h, c.h, kTol) << c.rgb.ToString();
        EXPECT_NEAR(s, c.s, kTol) << c.rgb.ToString();
        EXPECT_NEAR(v, c.v, kTol) << c.rgb.ToString();
        // Converting back must restore the colour even where the hue was reported as 0 for lack of
        // one.
        const Color back = Color::HSVToRGB(h, s, v);
        EXPECT_NEAR(back.r, c.rgb.r, 1e-5f) << c.rgb.ToString();
        EXPECT_NEAR(back.g, c.rgb.g, 1e-5f) << c.rgb.ToString();
        EXPECT_NEAR(back.b, c.rgb.b, 1e-5f) << c.rgb.ToString();
        EXPECT_EQ(back.a, 1.0f);
    }
    EXPECT_TRUE(Color::HSVToRGB(1, 1, 1) == Color(1, 0, 0, 1));  // sector 6 counts as 0
    // Without the last flag a value above 1 is clamped; with it, as below, 2 goes through.
    EXPECT_TRUE(Color::HSVToRGB(0, 1, 2, false) == Color(1, 0, 0, 1));
    EXPECT_TRUE(Color::HSVToRGB(0, 1, 2, true) == Color(2, 0, 0, 1));
    // With zero saturation the hue has no effect and each colour channel equals the value.
    EXPECT_TRUE(Color::HSVToRGB(0.5f, 0, 0.7f) == Color(0.7f, 0.7f, 0.7f, 1));
}

TEST(Color, ChannelsOperatorsAndText) {
    EXPECT_EQ(Color::red().ToString(), "RGBA(1.000, 0.000, 0.000, 1.000)");
    EXPECT_EQ(Color(0.5f, 0.25f, 0, 1).ToString("F1"), "RGBA(0.5, 0.3, 0.0, 1.0)");
    // This yellow is not pure: its green is 235 / 255 and its blue 4 / 255.
    EXPECT_TRUE(Color::yellow() == Color(1, 0.92156863f, 0.015686275f, 1));
    // The channel weights add up to 1, so white stays at 1; the next check isolates the weight of
    // red.
    EXPECT_NEAR(Color(1, 1, 1).grayscale(), 1.0f, kTol);
    EXPECT_NEAR(Color(1, 0, 0).grayscale(), 0.299f, kTol);
    EXPECT_EQ(Color(0.2f, 0.9f, 0.5f).maxColorComponent(), 0.9f);
    EXPECT_TRUE(Color(0.2f, 0.4f, 0.6f, 0.8f).RGBMultiplied(0.5f) == Color(0.1f, 0.2f, 0.3f, 0.8f));
    EXPECT_TRUE(Color(0.2f, 0.4f, 0.6f, 0.8f).AlphaMultiplied(0.5f) == Color(0.2f, 0.4f, 0.6f, 0.4f));
    // Lerp treats the amount 2 as 1, while LerpUnclamped below extrapolates: 0 + 0.5 * 2 = 1.
    EXPECT_TRUE(Color::Lerp(Color::black(), Color::white(), 2) == Color::white());
    EXPECT_TRUE(Color::LerpUnclamped(Color::clear(), Color(0.5f, 0.5f, 0.5f, 0.5f), 2) == Color(1, 1, 1, 1));
    EXPECT_TRUE(Color(1, 2, 3, 4) * 2.0f == Color(2, 4, 6, 8));
    EXPECT_TRUE(Color(1, 2, 3, 4) / 2.0f == Color(0.5f, 1, 1.5f, 2));
    EXPECT_TRUE(Color(1, 2, 3, 4) - Color(1, 1, 1, 1) == Color(0, 1, 2, 3));
    // As with Rect, the left operand decides the result type.
    static_assert(std::is_same_v<decltype(Engine::Color() + Color()), Engine::Color>);
    static_assert(std::is_same_v<decltype(Color() / Engine::Color()), Color>);
    EXPECT_TRUE(Color(1, 2, 3, 4) == Engine::Color(1, 2, 3, 4));
    EXPECT_TRUE(Engine::Color(1, 2, 3, 4) != Color(1, 2, 3, 5));
    const Net::Vector4 v = Color(1, 2, 3, 4);
    EXPECT_TRUE(v.Equals(Net::Vector4(1, 2, 3, 4)));
    EXPECT_TRUE(Color(Net::Vector4(4, 3, 2, 1)) == Color(4, 3, 2, 1));
    EXPECT_EQ(Color(-0.0f, 0, 0, 0).GetHashCode(), Color().GetHashCode());

    Color c(1, 2, 3, 4);
    // Indexing a non-const colour gives access to the channel itself, so this write must show up
    // in a.
    c[3] = 9;
    EXPECT_EQ(c.a, 9.0f);
    try {
        (void)c[4];
        FAIL() << "no error";
    } catch (const Net::IndexOutOfRangeException& e) {
        EXPECT_EQ(e.Message(), "Invalid Vector3 index!");
    }
}

TEST(Color32, LerpTruncatesAndKeepsEightBits) {
    const Color32 black(0, 0, 0, 0), white(255, 255, 255, 255);
    // 127.5 is cut to 127, not rounded.
    EXPECT_TRUE(Color32::Lerp(black, white, 0.5f) == Color32(127, 127, 127, 127));
    EXPECT_TRUE(Color32::Lerp(black, white, 3) == white);
    // Only the amount is unclamped; the result keeps its low 8 bits: 510 - 256 = 254. Below, 100 +
    // 100 * -2 = -100 becomes 156.
    EXPECT_TRUE(Color32::LerpUnclamped(black, white, 2) == Color32(254, 254, 254, 254));  // 510 in 8 bits
    const Color32 a(100, 100, 100, 100), b(200, 200, 200, 200);
    EXPECT_TRUE(Color32::LerpUnclamped(a, b, -2) == Color32(156, 156, 156, 156));  // -100 in 8 bits
    // This product is far outside the integer range, where a plain C++ cast is undefined. The
    // expected 255 equals the low byte of the largest 32-bit integer.
    EXPECT_TRUE(Color32::LerpUnclamped(a, b, 1e30f) == Color32(255, 255, 255, 255));

    EXPECT_EQ(Color32(255, 0, 0, 255).ToString(), "RGBA(255, 0, 0, 255)");
    EXPECT_EQ(Color32(255, 0, 10, 255).ToString("X2"), "RGBA(FF, 00, 0A, FF)");
    // The hash packs the channels into one integer, with r in the lowest byte and a in the
    // highest.
    EXPECT_EQ(Color32(1, 2, 3, 4).GetHashCode(), 0x04030201);
    EXPECT_TRUE(Color32(1, 2, 3, 4) != Engine::Color32(1, 2, 3, 5));
}

}  // namespace
