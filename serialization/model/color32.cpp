/*
 * Converts byte colours to and from the engine's type, and blends, hashes and prints them. A
 * colour taken from the engine records its RGB as hex text, and the way back prefers that text
 * over the bytes, with alpha travelling in the a byte alone.
 */
#include "serialization/model/color32.h"

#include <cmath>

#include "serialization/model/mathf.h"
#include "serialization/model/number_format.h"

namespace Net {

namespace {

// The difference is taken in int, so a falling channel works: 200 to 100 at t = 0.25 gives 175. An
// unclamped t can leave the byte range and wraps: 0 to 255 at t = 2 gives 510, kept as 254.
uint8_t LerpChannel(uint8_t a, uint8_t b, float t) {
    const float v = a + (b - a) * t;
    // Truncation toward zero; saturating first keeps the conversion defined, then the low 8 bits remain.
    const double truncated = std::trunc(static_cast<double>(v));
    // Stays 0 when the blend is not a number, since no branch below then assigns it.
    int32_t i = 0;
    if (truncated >= 2147483647.0) {
        i = 2147483647;
    } else if (truncated <= -2147483648.0) {
        i = -2147483647 - 1;
    } else if (!std::isnan(truncated)) {
        i = static_cast<int32_t>(truncated);
    }
    return static_cast<uint8_t>(static_cast<uint32_t>(i) & 0xFFu);
}

}  // namespace

Color32::Color32(const Engine::Color32& c)
    : r(c.r), g(c.g), b(c.b), a(c.a), hex(Engine::ColorUtility::ToHtmlStringRGB(c)) {}

Color32::operator Engine::Color32() const {
    if (!hex.IsNullOrEmpty()) {
        Engine::Color parsed;
        if (Engine::ColorUtility::TryParseHtmlString("#" + hex.str(), parsed)) {
            // Converted to bytes before alpha is replaced, so the stored alpha byte is used
            // without passing through a float.
            Engine::Color32 c = Engine::ColorUtility::ToColor32(parsed);
            // An RGB-only text carries no alpha: the colour's own alpha stands, so that a round trip keeps it.
            if (hex.str().size() == 3 || hex.str().size() == 6) c.a = a;
            return c;
        }
    }
    return Engine::Color32(r, g, b, a);
}

Color32 Color32::Lerp(const Color32& a, const Color32& b, float t) {
    return LerpUnclamped(a, b, Mathf::Clamp01(t));
}

Color32 Color32::LerpUnclamped(const Color32& a, const Color32& b, float t) {
    return Color32(LerpChannel(a.r, b.r, t), LerpChannel(a.g, b.g, t), LerpChannel(a.b, b.b, t),
                   LerpChannel(a.a, b.a, t));
}

int32_t Color32::GetHashCode() const {
    // Packs the bytes with r lowest, so different channel values never collide: (1, 2, 3, 4) gives
    // 0x04030201. Widening to unsigned first keeps a << 24 out of the sign bit of an int.
    return static_cast<int32_t>(static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 |
                                static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(a) << 24);
}

std::string Color32::ToString() const {
    return "RGBA(" + std::to_string(r) + ", " + std::to_string(g) + ", " + std::to_string(b) + ", " +
           std::to_string(a) + ")";
}

std::string Color32::ToString(std::string_view format) const {
    return "RGBA(" + NumberFormat::Format(int64_t{r}, format) + ", " + NumberFormat::Format(int64_t{g}, format) + ", " +
           NumberFormat::Format(int64_t{b}, format) + ", " + NumberFormat::Format(int64_t{a}, format) + ")";
}

}  // namespace Net
