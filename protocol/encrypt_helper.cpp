/*
 * Implements two independent ciphers and a digest. The byte cipher's overloads all end in Cipher,
 * which checks the password, seeds a new CipherKeyStream and adds or subtracts one key byte per
 * data byte in place. The text pair runs AesEcb and wraps its binary result in Base64, undoing
 * both in reverse order when deciphering. No state passes between calls except the MD5 algorithm
 * handle, which is looked up once and then shared.
 */
#include "protocol/encrypt_helper.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "containers/exception.h"
#include "runtime/text/text_encoding.h"

namespace Net::Helper {

// Fills slots 1 to 55, the ones NextRaw cycles through; slot 0 is set but never drawn from. Any
// change to the arithmetic or its order here changes every key byte and breaks agreement with the
// peer.
CipherKeyStream::CipherKeyStream(std::int32_t seed) noexcept {
    // Seeding over 32-bit values that wrap instead of overflowing: both ends must derive the same key stream.
    const auto sub = [](std::int32_t a, std::int32_t b) { return std::int32_t(std::uint32_t(a) - std::uint32_t(b)); };
    const auto addBig = [](std::int32_t a) { return std::int32_t(std::uint32_t(a) + std::uint32_t(MBIG)); };
    // INT32_MIN has no positive counterpart, so negating it would overflow; MBIG stands in. Seeds
    // 5 and -5 give the same stream.
    const std::int32_t s = seed == INT32_MIN ? MBIG : (seed < 0 ? -seed : seed);
    std::int32_t mj = sub(MSEED, s);
    state_[0] = 0;
    state_[55] = mj;
    std::int32_t mk = 1;
    for (int i = 1; i < 55; ++i) {
        // 21 and 55 share no factor, so i = 1..54 visits each of the slots 1..54 exactly once, in
        // the order 21, 42, 8 and so on. Slot 55 was filled before the loop.
        const int ii = (21 * i) % 55;
        state_[ii] = mk;
        mk = sub(mj, mk);
        if (mk < 0) mk = addBig(mk);
        mj = state_[ii];
    }
    // Four mixing passes over the table. They work in place, so later slots subtract values
    // already updated in the same pass, and the loop order matters.
    for (int k = 1; k < 5; ++k) {
        for (int i = 1; i < 56; ++i) {
            // The partner index stays within 1..55: i = 1 uses slot 32, i = 25 wraps to slot 1 and
            // i = 55 uses slot 31.
            state_[i] = sub(state_[i], state_[1 + (i + 30) % 55]);
            if (state_[i] < 0) state_[i] = addBig(state_[i]);
        }
    }
}

namespace {

void CheckRange(const System::Bytes& buffer, std::int32_t index, std::int32_t count) {
    if (buffer.IsNull()) throw ArgumentNullException("Value cannot be null.", "buffer");
    // The sum is taken in 64 bits, since a large index plus count would overflow 32 bits and could
    // pass the test. An empty range at the very end is accepted.
    if (index < 0 || count < 0 || std::int64_t(index) + count > buffer.Length())
        throw ArgumentOutOfRangeException("The range lies outside the array.", index < 0 ? "index" : "count");
}

template <bool Encrypt>
void Cipher(std::int32_t password, std::uint8_t* data, std::int32_t count) {
    // Checked before the loop, so a refused password leaves the data untouched and throws even
    // when count is 0.
    EncryptHelper::CheckPassword(password);
    // The stream restarts with each call, so data must be deciphered from the same starting byte
    // it was enciphered from; splitting one range over two calls gives a different result.
    CipherKeyStream keys(password);
    for (std::int32_t i = 0; i < count; ++i) {
        // Narrowing to a byte gives the modulo 256: 250 plus key 10 is stored as 4, and 4 minus 10
        // comes back as 250.
        if constexpr (Encrypt)
            data[i] = std::uint8_t(data[i] + keys.Next());
        else
            data[i] = std::uint8_t(data[i] - keys.Next());
    }
}

// ---- Base64 (RFC 4648 alphabet, padded) -------------------------------------------------------------------------

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string ToBase64(const std::uint8_t* data, std::size_t n) {
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        // Three bytes form one 24-bit number that is cut into four 6-bit indexes: 4D 61 6E becomes
        // "TWFu".
        const std::uint32_t v = std::uint32_t(data[i]) << 16 | std::uint32_t(data[i + 1]) << 8 | data[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two leftover bytes are padded with zero bits and '=' to a full group of four: 4D
    // alone becomes "TQ==".
    if (n - i == 1) {
        const std::uint32_t v = std::uint32_t(data[i]) << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (n - i == 2) {
        const std::uint32_t v = std::uint32_t(data[i]) << 16 | std::uint32_t(data[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Whitespace between the characters is ignored; anything else that is not Base64 throws FormatException.
std::vector<std::uint8_t> FromBase64(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') clean += c;
    const auto bad = [] { throw FormatException("The input is not a valid Base-64 string."); };
    if (clean.size() % 4 != 0) bad();
    // At most two '=' count as padding, and only at the very end. One anywhere else reaches
    // Base64Value, yields -1 and is refused.
    std::size_t pad = 0;
    if (!clean.empty() && clean.back() == '=') ++pad;
    if (clean.size() >= 2 && clean[clean.size() - 2] == '=') ++pad;
    std::vector<std::uint8_t> out;
    out.reserve(clean.size() / 4 * 3);
    for (std::size_t i = 0; i < clean.size(); i += 4) {
        const bool last = i + 4 == clean.size();
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = clean[i + k];
            int d;
            if (c == '=' && last && k >= 4 - pad)
                d = 0;
            else if ((d = Base64Value(c)) < 0)
                bad();
            v = v << 6 | std::uint32_t(d);
        }
        out.push_back(std::uint8_t(v >> 16));
        // Padding shortens the last group only: "TQ==" has pad 2 and yields the single byte 4D,
        // while pad 1 yields two bytes.
        if (!last || pad < 2) out.push_back(std::uint8_t(v >> 8));
        if (!last || pad < 1) out.push_back(std::uint8_t(v));
    }
    return out;
}

// ---- AES-ECB ----------------------------------------------------------------------------------------------------

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The key length alone picks the AES variant. It counts bytes, so a key with non-ASCII characters
// reaches 16 with fewer than 16 characters.
const EVP_CIPHER* AesForKey(std::string_view key) {
    switch (key.size()) {
        case 16:
            return EVP_aes_128_ecb();
        case 24:
            return EVP_aes_192_ecb();
        case 32:
            return EVP_aes_256_ecb();
        default:
            throw ArgumentException("Specified key is not a valid size for this algorithm.", "encryptKey");
    }
}

std::vector<std::uint8_t> AesEcb(bool encrypt, std::string_view key, const std::uint8_t* data, std::size_t n) {
    const EVP_CIPHER* cipher = AesForKey(key);
    // OpenSSL takes and reports lengths as int; the margin keeps both n and the padded output
    // within that range.
    if (n > std::size_t(INT32_MAX) - 32) throw ArgumentException("The text is too long.", "text");
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) throw std::bad_alloc();
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, k, nullptr, encrypt ? 1 : 0) != 1)
        throw Exception("The cipher cannot be initialised.");
    // Padding adds 1 to 16 bytes, so 16 bytes of text need 32 of output and 5 need 16. The vector
    // is cut to the real length afterwards.
    std::vector<std::uint8_t> out(n + 16);
    int len = 0, tail = 0;
    // When deciphering, the final call checks and strips the padding, so a wrong key normally
    // shows up there.
    if (EVP_CipherUpdate(ctx.get(), out.data(), &len, data, int(n)) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + len, &tail) != 1) {
        if (encrypt) throw Exception("The text cannot be enciphered.");
        throw FormatException("The cipher text does not decrypt with this key.");
    }
    out.resize(std::size_t(len + tail));
    return out;
}

const EVP_MD* Md5Algorithm() {
    // Fetched once and kept for the process: the implicit fetch of EVP_md5() costs a lookup per digest.
    static const EVP_MD* md = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
        return fetched ? fetched : EVP_md5();
    }();
    return md;
}

}  // namespace

// The comparison is signed, so negative passwords are refused too.
void EncryptHelper::CheckPassword(std::int32_t password) {
    if (password < MinPassword) throw Exception("密码值不能小于10000000");
}

System::Bytes EncryptHelper::ToEncrypt(std::int32_t password, const System::Bytes& buffer, std::int32_t index,
                                       std::int32_t count) {
    CheckRange(buffer, index, count);
    Cipher<true>(password, buffer.Data() + index, count);
    return buffer;
}

System::Bytes EncryptHelper::ToEncrypt(std::int32_t password, const System::Bytes& buffer) {
    return ToEncrypt(password, buffer, 0, buffer.Length());
}

System::Bytes EncryptHelper::ToDecrypt(std::int32_t password, const System::Bytes& buffer, std::int32_t index,
                                       std::int32_t count) {
    CheckRange(buffer, index, count);
    Cipher<false>(password, buffer.Data() + index, count);
    return buffer;
}

System::Bytes EncryptHelper::ToDecrypt(std::int32_t password, const System::Bytes& buffer) {
    return ToDecrypt(password, buffer, 0, buffer.Length());
}

void EncryptHelper::ToEncrypt(std::int32_t password, std::uint8_t* data, std::int32_t count) {
    Cipher<true>(password, data, count);
}

void EncryptHelper::ToDecrypt(std::int32_t password, std::uint8_t* data, std::int32_t count) {
    Cipher<false>(password, data, count);
}

std::string EncryptHelper::DESEncrypt(std::string_view encryptKey, std::string_view text) {
    // Returns before the key is examined, so an empty text never reports a bad key length.
    if (text.empty()) return "";
    const auto bytes = AesEcb(true, encryptKey, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return ToBase64(bytes.data(), bytes.size());
}

std::string EncryptHelper::DESDecrypt(std::string_view encryptKey, std::string_view text) {
    if (text.size() < 2) return "";
    AesForKey(encryptKey);  // a bad key is refused before the text is looked at
    const auto cipherText = FromBase64(text);
    const auto plain = AesEcb(false, encryptKey, cipherText.data(), cipherText.size());
    return Text::DecodeUtf8(plain.data(), plain.size());
}

void EncryptHelper::MD5(std::span<const std::uint8_t> data, std::uint8_t (&digest)[16]) {
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &len, Md5Algorithm(), nullptr) != 1 || len != 16)
        throw Exception("MD5 is not available.");
}

std::string EncryptHelper::GetMD5(std::string_view text) {
    std::uint8_t digest[16];
    MD5({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out(32, '0');
    for (int i = 0; i < 16; ++i) {
        // High half first, and each byte always fills two digits: 0A gives "0a".
        out[std::size_t(2 * i)] = hex[digest[i] >> 4];
        out[std::size_t(2 * i + 1)] = hex[digest[i] & 15];
    }
    return out;
}

}  // namespace Net::Helper
