// The package adapters over hand-built frames. Expected bytes come from RFC 1321 and the documented cipher,
// computed outside this code: the body is the raw record 4A 0C 01 00 and the password 123456789.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "buffers/segment.h"
#include "containers/exception.h"
#include "log_capture.h"
#include "protocol/data_adapter.h"
#include "protocol/encrypt_data_body_adapter.h"
#include "protocol/md5_data_adapters.h"
#include "protocol/package_password.h"

namespace {

using namespace Net::Adapter;
using Net::Share::IPackageAdapter;
using Net::System::Bytes;
using Net::System::Segment;
using Net::System::SegmentRef;

constexpr std::int32_t kPassword = 123456789;
constexpr std::int32_t kFrame = 5;
const std::vector<std::uint8_t> kBody = {0x4A, 0x0C, 0x01, 0x00};

// A segment laid out as the frame writer leaves it for Pack: heads reserved, body after them, Count at its end.
SegmentRef PackedFrame(IPackageAdapter& adapter, const std::vector<std::uint8_t>& body) {
    const std::int32_t head = kFrame + adapter.HeadCount();
    Bytes buffer = Bytes::Allocate(head + std::int32_t(body.size()));
    std::copy(body.begin(), body.end(), buffer.begin() + head);
    SegmentRef segment = Segment::Create(buffer, false);
    segment->Position = head;
    adapter.Pack(*segment);
    EXPECT_EQ(segment->Position, buffer.Length());
    return segment;
}

// The bytes after the 5-byte frame head.
std::vector<std::uint8_t> AfterFrameHead(const SegmentRef& segment) {
    return {segment->Buffer.begin() + kFrame, segment->Buffer.end()};
}

// Unpack over a received frame: Position just after the frame head.
bool Unpack(IPackageAdapter& adapter, const SegmentRef& segment, std::int32_t uid = 7) {
    segment->Position = kFrame;
    return adapter.Unpack(*segment, kFrame, uid);
}

TEST(PackageAdapterTest, DataAdapterAddsNothing) {
    DataAdapter adapter;
    EXPECT_EQ(adapter.HeadCount(), 0);
    SegmentRef frame = PackedFrame(adapter, kBody);
    EXPECT_EQ(AfterFrameHead(frame), kBody);
    EXPECT_TRUE(Unpack(adapter, frame));
    EXPECT_EQ(frame->Position, kFrame);
}

TEST(PackageAdapterTest, PackedBytesMatchTheReference) {
    struct Case {
        const char* name;
        std::unique_ptr<IPackageAdapter> adapter;
        std::vector<std::uint8_t> expected;  // adapter head + body
    };
    std::vector<Case> cases;
    cases.push_back({"head",
                     std::make_unique<MD5EncryptDataHeadAdapter>(kPassword),
                     {0x91, 0x32, 0x2A, 0xB6, 0xE2, 0xEE, 0x0E, 0x45, 0x95, 0x77,
                      0x45, 0xD8, 0x3E, 0x32, 0x5C, 0xAF, 0x4A, 0x0C, 0x01, 0x00}});
    // The head is the digest of the plain records, unciphered.
    cases.push_back({"body",
                     std::make_unique<MD5EncryptDataBodyAdapter>(kPassword),
                     {0x10, 0x05, 0x8C, 0x50, 0xF9, 0x40, 0xFA, 0x5F, 0x08, 0xBE,
                      0xA5, 0xDB, 0x4B, 0xBA, 0x73, 0x23, 0xCB, 0x39, 0x9F, 0x66}});
    cases.push_back({"cipher", std::make_unique<EncryptDataBodyAdapter>(kPassword), {0xCB, 0x39, 0x9F, 0x66}});
    for (Case& c : cases) {
        SegmentRef frame = PackedFrame(*c.adapter, kBody);
        EXPECT_EQ(AfterFrameHead(frame), c.expected) << c.name;
        // Unpack restores the records and leaves Position at the first of them.
        Net::Testing::LogCapture log;
        EXPECT_TRUE(Unpack(*c.adapter, frame)) << c.name;
        EXPECT_EQ(frame->Position, kFrame + c.adapter->HeadCount()) << c.name;
        EXPECT_TRUE(std::equal(kBody.begin(), kBody.end(), frame->Buffer.begin() + frame->Position)) << c.name;
        EXPECT_TRUE(log.Errors().empty()) << c.name;
    }
}

TEST(PackageAdapterTest, Md5AdaptersRefuseEveryFlippedByte) {
    std::vector<std::uint8_t> body(40);
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = std::uint8_t(i * 13);
    MD5EncryptDataHeadAdapter head(kPassword);
    MD5EncryptDataBodyAdapter bodyAdapter(kPassword);
    for (IPackageAdapter* adapter :
         {static_cast<IPackageAdapter*>(&head), static_cast<IPackageAdapter*>(&bodyAdapter)}) {
        const SegmentRef original = PackedFrame(*adapter, body);
        // Every byte after the frame head, the adapter head included.
        for (std::int32_t at = kFrame; at < original->Buffer.Length(); ++at) {
            Bytes copy = Bytes::CopyOf(original->Buffer.Span());
            copy[at] ^= 0x01;
            SegmentRef frame = Segment::Create(copy, false);
            Net::Testing::LogCapture log;
            EXPECT_FALSE(Unpack(*adapter, frame, 10001)) << at;
            EXPECT_EQ(log.Errors(), std::vector<std::string>{"[10001]MD5CRC校验失败!"}) << at;
        }
    }
}

TEST(PackageAdapterTest, Md5AdaptersRefuseACutHead) {
    MD5EncryptDataHeadAdapter head(kPassword);
    MD5EncryptDataBodyAdapter body(kPassword);
    for (IPackageAdapter* adapter : {static_cast<IPackageAdapter*>(&head), static_cast<IPackageAdapter*>(&body)}) {
        for (std::int32_t bytesAfterHead : {0, 1, 15}) {
            SegmentRef frame = Segment::Create(Bytes::Allocate(kFrame + bytesAfterHead), false);
            Net::Testing::LogCapture log;
            EXPECT_FALSE(Unpack(*adapter, frame, 3)) << bytesAfterHead;
            EXPECT_EQ(log.Errors(), std::vector<std::string>{"[3]MD5CRC校验失败!"});
        }
        // An empty body with its 16-byte head is a valid frame.
        SegmentRef empty = PackedFrame(*adapter, {});
        EXPECT_TRUE(Unpack(*adapter, empty));
    }
}

TEST(PackageAdapterTest, DefaultPasswordComesFromTheSetting) {
    EXPECT_THROW(PackagePassword::Set(99999999), Net::ArgumentOutOfRangeException);
    EXPECT_THROW(PackagePassword::Set(1000000000), Net::ArgumentOutOfRangeException);
    // Unset: the adapters refuse to work, with the cipher's message.
    if (PackagePassword::Value() == 0) {
        MD5EncryptDataHeadAdapter unset;
        EXPECT_EQ(unset.Password.load(), 0);
        Bytes buffer = Bytes::Allocate(21);
        SegmentRef segment = Segment::Create(buffer, false);
        segment->Position = 21;
        try {
            unset.Pack(*segment);
            FAIL() << "no exception";
        } catch (const Net::Exception& e) {
            EXPECT_EQ(e.Message(), "密码值不能小于10000000");
        }
    }
    PackagePassword::Set(kPassword);
    EXPECT_EQ(MD5EncryptDataHeadAdapter().Password.load(), kPassword);
    EXPECT_EQ(MD5EncryptDataBodyAdapter().Password.load(), kPassword);
    EXPECT_EQ(EncryptDataBodyAdapter().Password.load(), kPassword);
}

TEST(PackageAdapterTest, PasswordExceptionComesFromPackAndUnpack) {
    MD5EncryptDataHeadAdapter head(kPassword);
    MD5EncryptDataBodyAdapter body(kPassword);
    EncryptDataBodyAdapter cipher(kPassword);
    for (IPackageAdapter* adapter : {static_cast<IPackageAdapter*>(&head), static_cast<IPackageAdapter*>(&body),
                                     static_cast<IPackageAdapter*>(&cipher)}) {
        SegmentRef frame = PackedFrame(*adapter, kBody);
        const std::vector<std::uint8_t> packed = AfterFrameHead(frame);
        if (auto* a = dynamic_cast<MD5EncryptDataHeadAdapter*>(adapter)) a->Password = 9999999;
        if (auto* a = dynamic_cast<MD5EncryptDataBodyAdapter*>(adapter)) a->Password = 9999999;
        if (auto* a = dynamic_cast<EncryptDataBodyAdapter*>(adapter)) a->Password = 9999999;
        EXPECT_THROW(Unpack(*adapter, frame), Net::Exception);
        EXPECT_EQ(AfterFrameHead(frame), packed);  // refused before anything changed
        frame->Position = kFrame + adapter->HeadCount();
        EXPECT_THROW(adapter->Pack(*frame), Net::Exception);
        EXPECT_EQ(AfterFrameHead(frame), packed);
    }
}

TEST(PackageAdapterTest, Md5AdaptersNeedAHeadOf16) {
    MD5EncryptDataHeadAdapter adapter(kPassword);
    adapter.SetHeadCount(8);
    Bytes buffer = Bytes::Allocate(40);
    SegmentRef segment = Segment::Create(buffer, false);
    segment->Position = 13;
    EXPECT_THROW(adapter.Pack(*segment), Net::InvalidOperationException);
    // A body that begins too early for the head is refused rather than written before the buffer.
    adapter.SetHeadCount(16);
    segment->Position = 4;
    EXPECT_THROW(adapter.Pack(*segment), Net::IndexOutOfRangeException);
}

TEST(PackageAdapterTest, WrongPasswordGarblesTheCipherAdapter) {
    EncryptDataBodyAdapter sender(kPassword), receiver(kPassword + 1);
    SegmentRef frame = PackedFrame(sender, kBody);
    EXPECT_TRUE(Unpack(receiver, frame));  // no check of its own
    EXPECT_NE(AfterFrameHead(frame), kBody);
}

}  // namespace
