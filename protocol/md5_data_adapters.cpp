/*
 * Guards frame bodies with an MD5 digest kept in the 16 bytes before the records. Both adapters
 * digest the plain records; the head adapter then encrypts the digest alone, while the body
 * adapter encrypts the records and leaves the digest plain. Each Unpack undoes its own Pack, so
 * both ends need the same adapter kind and the same password. A failed comparison logs the user id
 * and returns false, which makes the frame reader drop the frame.
 */
#include "protocol/md5_data_adapters.h"

#include <cstring>

#include "protocol/encrypt_helper.h"
#include "protocol/package_body.h"
#include "protocol/package_password.h"
#include "runtime/logging/n_debug.h"

namespace Net::Adapter {

namespace {

using Helper::EncryptHelper;

// HeadCount can be set from outside, yet the code below copies exactly DigestSize bytes, so
// another value would misplace the records.
void CheckHead(std::int32_t headCount) {
    if (headCount != MD5EncryptDataHeadAdapter::DigestSize)
        throw InvalidOperationException("An MD5 package adapter needs a HeadCount of 16.");
}

void Digest(const detail::PackageBody& body, std::int32_t from, std::uint8_t (&digest)[16]) {
    EncryptHelper::MD5({body.data + from, std::size_t(body.end - from)}, digest);
}

// The head bytes before the body; the writer reserved them.
std::uint8_t* HeadBefore(const detail::PackageBody& body) {
    // A body beginning at 5 would otherwise put the head 11 bytes before the buffer.
    if (body.begin < MD5EncryptDataHeadAdapter::DigestSize)
        throw IndexOutOfRangeException("No room for the adapter head before the body.");
    return body.data + body.begin - MD5EncryptDataHeadAdapter::DigestSize;
}

bool Mismatch(std::int32_t uid) {
    Event::NDebug::LogError("[{0}]MD5CRC校验失败!", uid);
    return false;
}

}  // namespace

MD5EncryptDataHeadAdapter::MD5EncryptDataHeadAdapter() : Password(PackagePassword::Value()) {}

void MD5EncryptDataHeadAdapter::Pack(System::ISegment& stream) {
    CheckHead(HeadCount());
    // Loaded once per call, so a password stored by another thread meanwhile cannot split one
    // frame between two values.
    const std::int32_t password = Password.load(std::memory_order_relaxed);
    EncryptHelper::CheckPassword(password);
    const detail::PackageBody body = detail::BodyOf(stream);
    std::uint8_t* head = HeadBefore(body);
    std::uint8_t digest[16];
    Digest(body, body.begin, digest);
    // Only the local digest is encrypted; the records stay as the writer laid them down.
    EncryptHelper::ToEncrypt(password, digest, DigestSize);
    std::memcpy(head, digest, DigestSize);
    stream.Position = body.end;
}

bool MD5EncryptDataHeadAdapter::Unpack(System::ISegment& stream, std::int32_t, std::int32_t uid) {
    CheckHead(HeadCount());
    const std::int32_t password = Password.load(std::memory_order_relaxed);
    EncryptHelper::CheckPassword(password);
    const detail::PackageBody body = detail::BodyOf(stream);
    // Here the body still includes the head, so fewer than 16 bytes cannot hold a digest. Exactly
    // 16 is accepted as a frame without records.
    if (body.Size() < DigestSize) return Mismatch(uid);
    std::uint8_t head[16];
    std::memcpy(head, body.data + body.begin, DigestSize);
    stream.Position = body.begin + DigestSize;
    std::uint8_t digest[16];
    Digest(body, body.begin + DigestSize, digest);
    // Decryption works on the copy, so the frame's own bytes stay unchanged.
    EncryptHelper::ToDecrypt(password, head, DigestSize);
    if (std::memcmp(head, digest, DigestSize) != 0) return Mismatch(uid);
    return true;
}

MD5EncryptDataBodyAdapter::MD5EncryptDataBodyAdapter() : Password(PackagePassword::Value()) {}

void MD5EncryptDataBodyAdapter::Pack(System::ISegment& stream) {
    CheckHead(HeadCount());
    const std::int32_t password = Password.load(std::memory_order_relaxed);
    EncryptHelper::CheckPassword(password);
    const detail::PackageBody body = detail::BodyOf(stream);
    std::uint8_t* head = HeadBefore(body);
    std::uint8_t digest[16];
    // The digest has to be taken before the records are encrypted in place, because Unpack
    // compares it with one taken after decryption.
    Digest(body, body.begin, digest);
    EncryptHelper::ToEncrypt(password, body.data + body.begin, body.Size());
    std::memcpy(head, digest, DigestSize);
    stream.Position = body.end;
}

bool MD5EncryptDataBodyAdapter::Unpack(System::ISegment& stream, std::int32_t, std::int32_t uid) {
    CheckHead(HeadCount());
    const std::int32_t password = Password.load(std::memory_order_relaxed);
    EncryptHelper::CheckPassword(password);
    const detail::PackageBody body = detail::BodyOf(stream);
    if (body.Size() < DigestSize) return Mismatch(uid);
    const std::int32_t rest = body.begin + DigestSize;
    stream.Position = rest;
    // Decrypting in place leaves plain records for the frame reader. For a frame of 50 bytes with
    // a 5-byte frame head, begin is 5, rest is 21 and 29 bytes are decrypted. After a mismatch the
    // buffer stays altered.
    EncryptHelper::ToDecrypt(password, body.data + rest, body.end - rest);
    std::uint8_t digest[16];
    Digest(body, rest, digest);
    if (std::memcmp(body.data + body.begin, digest, DigestSize) != 0) return Mismatch(uid);
    return true;
}

}  // namespace Net::Adapter
