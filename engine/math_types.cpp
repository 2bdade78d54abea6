/*
 * Converts colours between floats, 8-bit channels and hexadecimal text. Parsing turns digits into
 * integers from 0 to 255 and divides them by 255; formatting a float colour first goes through
 * ToColor32, which rounds each channel. No state is kept between calls.
 */
#include "engine/math_types.h"

#include <cmath>

#include <fmt/format.h>

namespace Engine {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Clamping comes before the cast because converting a value outside the range of uint8_t is
// undefined; 0.5 becomes 127.5 and rounds to 128.
uint8_t RoundChannel(float c) {
    const float clamped = !(c > 0) ? 0.0f : (c > 1 ? 1.0f : c);  // NaN counts as 0
    // nearbyint rounds halves to even in the default rounding mode.
    return static_cast<uint8_t>(std::nearbyint(static_cast<double>(clamped) * 255.0));
}

}  // namespace

bool ColorUtility::TryParseHtmlString(std::string_view text, Color& color) {
    if (text.empty() || text[0] != '#') return false;
    const std::string_view digits = text.substr(1);
    const size_t n = digits.size();
    if (n != 3 && n != 4 && n != 6 && n != 8) return false;
    int values[8];
    for (size_t i = 0; i < n; ++i) {
        values[i] = HexDigit(digits[i]);
        // Leaving here keeps color untouched, since it is assigned only after every digit has
        // passed.
        if (values[i] < 0) return false;
    }
    // Alpha starts at 255 so that three and six digits give an opaque colour: "#F80" yields 255,
    // 136, 0, 255.
    int channels[4] = {0, 0, 0, 255};
    if (n <= 4) {
        for (size_t i = 0; i < n; ++i)
            channels[i] = values[i] * 17;  // "F" stands for "FF"
    } else {
        for (size_t i = 0; i < n / 2; ++i)
            channels[i] = values[2 * i] * 16 + values[2 * i + 1];
    }
    color = Color(channels[0] / 255.0f, channels[1] / 255.0f, channels[2] / 255.0f, channels[3] / 255.0f);
    return true;
}

std::string ColorUtility::ToHtmlStringRGB(Color32 color) {
    return fmt::format("{:02X}{:02X}{:02X}", color.r, color.g, color.b);
}

std::string ColorUtility::ToHtmlStringRGBA(Color32 color) {
    return fmt::format("{:02X}{:02X}{:02X}{:02X}", color.r, color.g, color.b, color.a);
}

Color32 ColorUtility::ToColor32(Color color) {
    return Color32(RoundChannel(color.r), RoundChannel(color.g), RoundChannel(color.b), RoundChannel(color.a));
}

}  // namespace Engine
