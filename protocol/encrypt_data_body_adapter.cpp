/*
 * Both directions take the body range from BodyOf and run the byte cipher over it in place, so the
 * length never changes.
 */
#include "protocol/encrypt_data_body_adapter.h"

#include "protocol/encrypt_helper.h"
#include "protocol/package_body.h"
#include "protocol/package_password.h"

namespace Net::Adapter {

// The setting is read once, at construction; changing it later leaves this adapter's key alone.
EncryptDataBodyAdapter::EncryptDataBodyAdapter() : Password(PackagePassword::Value()) {}

void EncryptDataBodyAdapter::Pack(System::ISegment& stream) {
    // One load, so the check and the cipher see the same key even if Password changes meanwhile.
    const std::int32_t password = Password.load(std::memory_order_relaxed);
    Helper::EncryptHelper::CheckPassword(password);
    const detail::PackageBody body = detail::BodyOf(stream);
    Helper::EncryptHelper::ToEncrypt(password, body.data + body.begin, body.Size());
    stream.Position = body.end;
}

bool EncryptDataBodyAdapter::Unpack(System::ISegment& stream, std::int32_t, std::int32_t) {
    const std::int32_t password = Password.load(std::memory_order_relaxed);
    Helper::EncryptHelper::CheckPassword(password);
    const detail::PackageBody body = detail::BodyOf(stream);
    Helper::EncryptHelper::ToDecrypt(password, body.data + body.begin, body.Size());
    return true;
}

}  // namespace Net::Adapter
