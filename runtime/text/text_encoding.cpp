#include "runtime/text/text_encoding.h"

#include <cstring>

namespace Net::Text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

inline bool IsContinuation(std::uint8_t b) noexcept {
    return (b & 0xC0) == 0x80;
}

// Decodes one sequence at p (n >= 1 bytes available). Returns the bytes consumed and sets cp. For an ill-formed
// sequence, consumes its maximal subpart (1 to 3 bytes) and sets cp to U+FFFD; only then is the result negative.
inline int DecodeStep(const std::uint8_t* p, std::size_t n, char32_t& cp) noexcept {
    const std::uint8_t b0 = p[0];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (n >= 2 && IsContinuation(p[1])) {
            cp = (char32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F);
            return 2;
        }
        cp = kReplacement;
        return -1;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        // The second byte's range excludes overlong forms (E0) and surrogates (ED).
        const std::uint8_t lo = b0 == 0xE0 ? 0xA0 : 0x80;
        const std::uint8_t hi = b0 == 0xED ? 0x9F : 0xBF;
        if (n < 2 || p[1] < lo || p[1] > hi) {
            cp = kReplacement;
            return -1;
        }
        if (n < 3 || !IsContinuation(p[2])) {
            cp = kReplacement;
            return -2;
        }
        cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        // The second byte's range excludes overlong forms (F0) and code points above U+10FFFF (F4).
        const std::uint8_t lo = b0 == 0xF0 ? 0x90 : 0x80;
        const std::uint8_t hi = b0 == 0xF4 ? 0x8F : 0xBF;
        if (n < 2 || p[1] < lo || p[1] > hi) {
            cp = kReplacement;
            return -1;
        }
        if (n < 3 || !IsContinuation(p[2])) {
            cp = kReplacement;
            return -2;
        }
        if (n < 4 || !IsContinuation(p[3])) {
            cp = kReplacement;
            return -3;
        }
        cp = (char32_t(b0 & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
        return 4;
    }
    // A stray continuation byte, C0, C1 or F5..FF.
    cp = kReplacement;
    return -1;
}

inline std::size_t Consumed(int step) noexcept {
    return std::size_t(step < 0 ? -step : step);
}

inline bool AsciiWord(const std::uint8_t* p) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return (w & kHighBits) == 0;
}

inline std::size_t Utf8Bytes(char32_t cp) noexcept {
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

inline std::uint8_t* PutUtf8(char32_t cp, std::uint8_t* d) noexcept {
    if (cp < 0x80) {
        *d++ = std::uint8_t(cp);
    } else if (cp < 0x800) {
        *d++ = std::uint8_t(0xC0 | (cp >> 6));
        *d++ = std::uint8_t(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *d++ = std::uint8_t(0xE0 | (cp >> 12));
        *d++ = std::uint8_t(0x80 | ((cp >> 6) & 0x3F));
        *d++ = std::uint8_t(0x80 | (cp & 0x3F));
    } else {
        *d++ = std::uint8_t(0xF0 | (cp >> 18));
        *d++ = std::uint8_t(0x80 | ((cp >> 12) & 0x3F));
        *d++ = std::uint8_t(0x80 | ((cp >> 6) & 0x3F));
        *d++ = std::uint8_t(0x80 | (cp & 0x3F));
    }
    return d;
}

inline bool IsHighSurrogate(char16_t u) noexcept {
    return u >= 0xD800 && u <= 0xDBFF;
}
inline bool IsLowSurrogate(char16_t u) noexcept {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Reads one code point from UTF-16 at s[i]; advances i; an unpaired surrogate gives U+FFFD.
inline char32_t NextUtf16(std::u16string_view s, std::size_t& i) noexcept {
    const char16_t u = s[i++];
    if (u < 0xD800 || u > 0xDFFF) return u;
    if (IsHighSurrogate(u) && i < s.size() && IsLowSurrogate(s[i])) {
        const char16_t l = s[i++];
        return 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(l) - 0xDC00);
    }
    return kReplacement;
}

// A validating automaton whose state is a shift amount: row[b] holds, for each state s at bits [s, s + 6), the next
// state for byte b. One step is `state = row[b] >> (state & 63)`, a single shift on the dependency chain (the
// high bits of state are garbage and masked off by the next step). States, as multiples of 6: accept, error, then
// "1 continuation left", "2 left", "after E0", "after ED", "after F0", "3 left", "after F4".
namespace dfa {
enum : int { Accept, Error, Cont1, Cont2, AfterE0, AfterED, AfterF0, Cont3, AfterF4, StateCount };

constexpr int Next(int state, int b) {
    if (state == Error) return Error;
    if (state == Accept) {
        if (b < 0x80) return Accept;
        if (b >= 0xC2 && b <= 0xDF) return Cont1;
        if (b == 0xE0) return AfterE0;
        if (b == 0xED) return AfterED;
        if (b >= 0xE1 && b <= 0xEF) return Cont2;
        if (b == 0xF0) return AfterF0;
        if (b >= 0xF1 && b <= 0xF3) return Cont3;
        if (b == 0xF4) return AfterF4;
        return Error;
    }
    if (b < 0x80 || b > 0xBF) return Error;
    switch (state) {
        case Cont1:
            return Accept;
        case Cont2:
            return Cont1;
        case AfterE0:
            return b >= 0xA0 ? Cont1 : Error;
        case AfterED:
            return b <= 0x9F ? Cont1 : Error;
        case AfterF0:
            return b >= 0x90 ? Cont2 : Error;
        case Cont3:
            return Cont2;
        case AfterF4:
            return b <= 0x8F ? Cont2 : Error;
        default:
            return Error;
    }
}

struct Rows {
    std::uint64_t row[256];
};

constexpr Rows MakeRows() {
    Rows r{};
    for (int b = 0; b < 256; ++b)
        for (int s = 0; s < StateCount; ++s)
            r.row[b] |= std::uint64_t(6 * Next(s, b)) << (6 * s);
    return r;
}

constexpr Rows kRows = MakeRows();
}  // namespace dfa

// Whether [data, data + size) is well-formed UTF-8: ASCII in blocks of 16 bytes, the rest through the automaton.
bool WellFormed(const std::uint8_t* data, std::size_t size) noexcept {
    std::uint64_t state = 0;
    std::size_t i = 0;
    while (i + 16 <= size) {
        if ((state & 63) == 0 && AsciiWord(data + i) && AsciiWord(data + i + 8)) {
            i += 16;
            continue;
        }
        for (std::size_t k = 0; k < 16; ++k)
            state = dfa::kRows.row[data[i + k]] >> (state & 63);
        i += 16;
        if ((state & 63) == 6 * dfa::Error) return false;
    }
    for (; i < size; ++i)
        state = dfa::kRows.row[data[i]] >> (state & 63);
    return (state & 63) == 0;
}

}  // namespace

std::size_t Utf8ValidPrefix(const std::uint8_t* data, std::size_t size) noexcept {
    // Well-formed text, by far the common case, is recognised in one fast pass.
    if (WellFormed(data, size)) return size;
    std::size_t i = 0;
    while (i < size) {
        while (i + 8 <= size && AsciiWord(data + i))
            i += 8;
        if (i >= size) break;
        if (data[i] < 0x80) {
            ++i;
            continue;
        }
        char32_t cp;
        const int n = DecodeStep(data + i, size - i, cp);
        if (n < 0) break;
        i += std::size_t(n);
    }
    return i;
}

bool IsValidUtf8(const std::uint8_t* data, std::size_t size) noexcept {
    return WellFormed(data, size);
}

std::size_t RepairedUtf8Length(std::string_view s) noexcept {
    const auto* data = reinterpret_cast<const std::uint8_t*>(s.data());
    const std::size_t size = s.size();
    std::size_t i = 0, out = 0;
    while (i < size) {
        if (i + 8 <= size && AsciiWord(data + i)) {
            i += 8;
            out += 8;
            continue;
        }
        char32_t cp;
        i += Consumed(DecodeStep(data + i, size - i, cp));
        out += Utf8Bytes(cp);
    }
    return out;
}

std::size_t RepairUtf8Into(std::string_view s, std::uint8_t* dst) noexcept {
    const auto* data = reinterpret_cast<const std::uint8_t*>(s.data());
    const std::size_t size = s.size();
    std::uint8_t* d = dst;
    std::size_t i = 0;
    while (i < size) {
        // Copy the well-formed run in one block, then replace one ill-formed subpart.
        const std::size_t run = Utf8ValidPrefix(data + i, size - i);
        if (run) {
            std::memcpy(d, data + i, run);
            d += run;
            i += run;
            if (i >= size) break;
        }
        char32_t cp;
        i += Consumed(DecodeStep(data + i, size - i, cp));
        d = PutUtf8(cp, d);
    }
    return std::size_t(d - dst);
}

std::string DecodeUtf8(const std::uint8_t* data, std::size_t size) {
    const std::size_t valid = Utf8ValidPrefix(data, size);
    if (valid == size) return std::string(reinterpret_cast<const char*>(data), size);
    const std::string_view s(reinterpret_cast<const char*>(data), size);
    std::string out(valid + RepairedUtf8Length(s.substr(valid)), '\0');
    std::memcpy(out.data(), data, valid);
    RepairUtf8Into(s.substr(valid), reinterpret_cast<std::uint8_t*>(out.data()) + valid);
    return out;
}

std::size_t Utf8Length(std::u16string_view s) noexcept {
    std::size_t i = 0, out = 0;
    while (i < s.size())
        out += Utf8Bytes(NextUtf16(s, i));
    return out;
}

std::size_t EncodeUtf8Into(std::u16string_view s, std::uint8_t* dst) noexcept {
    std::uint8_t* d = dst;
    std::size_t i = 0;
    while (i < s.size())
        d = PutUtf8(NextUtf16(s, i), d);
    return std::size_t(d - dst);
}

std::string ToUtf8(std::u16string_view s) {
    std::string out(Utf8Length(s), '\0');
    EncodeUtf8Into(s, reinterpret_cast<std::uint8_t*>(out.data()));
    return out;
}

std::size_t Utf16Length(const std::uint8_t* data, std::size_t size) noexcept {
    std::size_t i = 0, out = 0;
    while (i < size) {
        if (i + 8 <= size && AsciiWord(data + i)) {
            i += 8;
            out += 8;
            continue;
        }
        char32_t cp;
        i += Consumed(DecodeStep(data + i, size - i, cp));
        out += cp >= 0x10000 ? 2 : 1;
    }
    return out;
}

std::size_t DecodeUtf16Into(const std::uint8_t* data, std::size_t size, char16_t* dst) noexcept {
    char16_t* d = dst;
    std::size_t i = 0;
    while (i < size) {
        char32_t cp;
        i += Consumed(DecodeStep(data + i, size - i, cp));
        if (cp >= 0x10000) {
            cp -= 0x10000;
            *d++ = char16_t(0xD800 + (cp >> 10));
            *d++ = char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            *d++ = char16_t(cp);
        }
    }
    return std::size_t(d - dst);
}

std::u16string ToUtf16(std::string_view s) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(s.data());
    std::u16string out(Utf16Length(data, s.size()), u'\0');
    DecodeUtf16Into(data, s.size(), out.data());
    return out;
}

}  // namespace Net::Text
