/*
 * Converts float colours to byte and engine colours and to hue, saturation and value, and blends,
 * compares and prints them. In the conversions to the engine's types a hex text that parses wins
 * over the channels, and the byte form is made from the float form so that both follow that rule.
 * The blends and the hue conversion build their results from channels alone, which leaves hex
 * empty.
 */
#include "serialization/model/color.h"

#include "containers/exception.h"
#include "serialization/model/float_bits.h"
#include "serialization/model/mathf.h"
#include "serialization/model/number_format.h"

namespace Net {

namespace {

// Limiting the channel first keeps the cast within a byte, as converting an out-of-range float is
// undefined. The cast drops the fraction: 0.5 gives 127.5 and so 127.
uint8_t TruncateChannel(float c) {
    if (c < 0) return 0;
    return static_cast<uint8_t>(Mathf::Min(c, 1.0f) * 255.0f);  // a not-a-number channel reads as 1
}

}  // namespace

Color::Color(const Color32& c) : r(c.r / 255.0f), g(c.g / 255.0f), b(c.b / 255.0f), a(c.a / 255.0f), hex(c.hex) {}

Color::operator Color32() const {
    Color32 c(TruncateChannel(r), TruncateChannel(g), TruncateChannel(b), TruncateChannel(a));
    // The four-byte constructor leaves hex empty, so the text has to be carried over separately.
    c.hex = hex;
    return c;
}

Color::Color(const Engine::Color32& c)
    : r(c.r / 255.0f), g(c.g / 255.0f), b(c.b / 255.0f), a(c.a / 255.0f), hex(std::string()) {}

Color::operator Engine::Color() const {
    if (!hex.IsNullOrEmpty()) {
        Engine::Color parsed;
        // The '#' is put back because hex is stored without it. Three digits are the short RGB
        // form and six the full one.
        if (Engine::ColorUtility::TryParseHtmlString("#" + hex.str(), parsed)) {
            // An RGB-only text carries no alpha: the colour's own alpha stands, so that a round trip keeps it.
            if (hex.str().size() == 3 || hex.str().size() == 6) parsed.a = a;
            return parsed;
        }
    }
    return Engine::Color(r, g, b, a);
}

Color::operator Engine::Color32() const {
    return Engine::ColorUtility::ToColor32(static_cast<Engine::Color>(*this));
}

Color Color::Lerp(const Color& a, const Color& b, float t) {
    return LerpUnclamped(a, b, Mathf::Clamp01(t));
}

// A t outside [0, 1] extrapolates: from 0 to 1 at t = 1.5 a channel becomes 1.5.
Color Color::LerpUnclamped(const Color& a, const Color& b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

float Color::maxColorComponent() const {
    return Mathf::Max(Mathf::Max(r, g), b);
}

float Color::operator[](int32_t index) const {
    // Shares the index check of the writable overload; casting const away is harmless here because
    // the element is only read.
    return const_cast<Color&>(*this)[index];
}

float& Color::operator[](int32_t index) {
    switch (index) {
        case 0:
            return r;
        case 1:
            return g;
        case 2:
            return b;
        case 3:
            return a;
        default:
            throw IndexOutOfRangeException("Invalid Vector3 index!");
    }
}

// The largest channel picks the base of the hue on a six-part circle (red 0, green 2, blue 4), and
// the difference of the other two shifts it by up to one part. For (0, 0.5, 1) blue leads: S = 1
// and H = (4 - 0.5) / 6, about 0.583. A tie between red and green goes to red, and blue leads only
// when strictly largest.
void Color::RGBToHSV(const Color& rgbColor, float& H, float& S, float& V) {
    float offset, dominant, other1, other2;
    if (rgbColor.b > rgbColor.g && rgbColor.b > rgbColor.r) {
        offset = 4, dominant = rgbColor.b, other1 = rgbColor.r, other2 = rgbColor.g;
    } else if (rgbColor.g > rgbColor.r) {
        offset = 2, dominant = rgbColor.g, other1 = rgbColor.b, other2 = rgbColor.r;
    } else {
        offset = 0, dominant = rgbColor.r, other1 = rgbColor.g, other2 = rgbColor.b;
    }
    V = dominant;
    // Black has no hue or saturation, and the division by V below would fail.
    if (V == 0) {
        S = 0;
        H = 0;
        return;
    }
    const float smallest = other1 > other2 ? other2 : other1;
    const float diff = V - smallest;
    // A grey has three equal channels, so the hue comes out as 0 without dividing by zero.
    if (diff == 0) {
        S = 0;
        H = offset + (other1 - other2);
    } else {
        S = diff / V;
        H = offset + (other1 - other2) / diff;
    }
    H /= 6.0f;
    // Only the red case can be negative, when blue exceeds green: (1, 0, 0.5) gives -0.083, which
    // wraps to 0.917.
    if (H < 0) H += 1.0f;
}

// Splits the hue into six sectors; f is the position within one, p the lowest channel, q the
// falling and t the rising one. H = 0.25 with S = V = 1 gives sector 1 and f = 0.5, hence (0.5, 1,
// 0).
Color Color::HSVToRGB(float H, float S, float V, bool hdr) {
    if (S == 0) return {V, V, V, 1};
    if (V == 0) return {0, 0, 0, 1};
    Color c(0, 0, 0, 1);
    const float h6 = H * 6.0f;
    const int32_t sector = Mathf::FloorToInt(h6);
    const float f = h6 - static_cast<float>(sector);
    const float p = V * (1.0f - S);
    const float q = V * (1.0f - S * f);
    const float t = V * (1.0f - S * (1.0f - f));
    // Sectors -1 and 6 take in hues just below 0 and from 1 up, where the circle closes. A hue
    // further out matches no case and stays black.
    switch (sector) {
        case -1:
        case 5:
            c.r = V, c.g = p, c.b = q;
            break;
        case 0:
        case 6:
            c.r = V, c.g = t, c.b = p;
            break;
        case 1:
            c.r = q, c.g = V, c.b = p;
            break;
        case 2:
            c.r = p, c.g = V, c.b = t;
            break;
        case 3:
            c.r = p, c.g = q, c.b = V;
            break;
        case 4:
            c.r = t, c.g = p, c.b = V;
            break;
        default:
            break;
    }
    if (!hdr) {
        c.r = Mathf::Clamp(c.r, 0.0f, 1.0f);
        c.g = Mathf::Clamp(c.g, 0.0f, 1.0f);
        c.b = Mathf::Clamp(c.b, 0.0f, 1.0f);
    }
    return c;
}

bool Color::Equals(const Color& other) const {
    return FloatEquals(r, other.r) && FloatEquals(g, other.g) && FloatEquals(b, other.b) && FloatEquals(a, other.a);
}

int32_t Color::GetHashCode() const {
    // A different shift for each channel makes colours with swapped channels usually hash
    // differently.
    return FloatHash(r) ^ (FloatHash(g) << 2) ^ (FloatHash(b) >> 2) ^ (FloatHash(a) >> 1);
}

std::string Color::ToString() const {
    return "RGBA(" + NumberFormat::Fixed(r, 3) + ", " + NumberFormat::Fixed(g, 3) + ", " + NumberFormat::Fixed(b, 3) +
           ", " + NumberFormat::Fixed(a, 3) + ")";
}

std::string Color::ToString(std::string_view format) const {
    return "RGBA(" + NumberFormat::Format(r, format) + ", " + NumberFormat::Format(g, format) + ", " +
           NumberFormat::Format(b, format) + ", " + NumberFormat::Format(a, format) + ")";
}

}  // namespace Net
