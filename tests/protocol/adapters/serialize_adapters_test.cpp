// The four serializer adapters: calls round-trip through each, operation lists read across all of them and the
// endpoints' own codec, and hostile payloads or ranges fail cleanly.

#include "protocol/adapters/serialize_adapters.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "containers/exception.h"
#include "protocol/adapters/operation_list_codec.h"
#include "serialization/binding/binding_type.h"
#include "serialization/model/quaternion.h"
#include "serialization/model/vector3.h"
#include "tests/protocol/log_capture.h"
#include "tests/serialization/convert_test_types.h"

namespace {

using Net::Array;
using Net::List;
using Net::ObjectArray;
using Net::String;
using Net::Value;
using Net::Share::FuncData;
using Net::Share::ISerializeAdapter;
using Net::Share::Operation;
using Net::Share::OperationList;
using Net::Share::RPCModel;
using Net::System::Bytes;
using Bytes8 = std::vector<uint8_t>;

// An adapter with the name that failed checks print for it.
struct Named {
    const char* name;
    std::shared_ptr<ISerializeAdapter> adapter;
};

// Makes new instances on each call, so no test depends on what another did with an adapter.
std::vector<Named> Adapters() {
    return {
        {"Net.Adapter.SerializeAdapter", std::make_shared<Net::Adapter::SerializeAdapter>()},
        {"SerializeAdapter2", std::make_shared<SerializeAdapter2>()},
        {"SerializeFastAdapter", std::make_shared<SerializeFastAdapter>()},
        {"SerializeAdapter3", std::make_shared<SerializeAdapter3>()},
    };
}

// `payload` inside a larger array, with bytes before and after it that a reader must not touch.
struct Framed {
    // The whole array. The payload is the part that starts at index and runs for count bytes.
    Bytes buffer;
    int32_t index = 0;
    int32_t count = 0;
};
// A payload of 5 bytes gives a buffer of 3 + 5 + 4 = 12, with index 3 and count 5. Bytes 0 to 2
// and 8 to 11 are filler. A reader that starts at zero or runs to the end of the array then gets
// wrong data, which a payload alone in its buffer would hide.
Framed Frame(const Bytes& payload) {
    constexpr int32_t before = 3, after = 4;
    Framed f;
    f.buffer = Bytes::Allocate(before + payload.Length() + after);
    // Fills everything first, and the payload then overwrites its own part. The filler is not
    // zero, so it cannot pass for empty space.
    for (int32_t i = 0; i < f.buffer.Length(); ++i)
        f.buffer[i] = 0xEE;
    for (int32_t i = 0; i < payload.Length(); ++i)
        f.buffer[before + i] = payload[i];
    f.index = before;
    f.count = payload.Length();
    return f;
}

Bytes Of(const Bytes8& bytes) {
    return Bytes::CopyOf(bytes);
}

class SerializeAdapters : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The calls below carry model types and test
    // types that have to be registered before an adapter meets them.
    static void SetUpTestSuite() {
        Net::Serialize::RegisterBinders();  // the model's types and the framework's binders
        ConvTest::Register();
    }
};

TEST_F(SerializeAdapters, CallsRoundTripThroughEachAdapter) {
    struct Case {
        const char* what;
        RPCModel model;
    };
    // The cases cover a name alone, a hash alone and both together, then no parameters and a null
    // between two values. The null checks that the parameters after it keep their places.
    const std::vector<Case> cases = {
        {"by name with parameters",
         RPCModel::Call(
             1, "Move",
             ObjectArray{Value(7), Value(String("名字")), Value(2.5f), Value(true), Value::From(Net::Vector3(1, -2, 3)),
                         Value::From(Array<int32_t>{4, 5, 6}), Value::From(List<String>{String("a"), String("bc")})})},
        {"by hash with parameters", RPCModel::CallHash(1, 300, ObjectArray{Value(int32_t(-70000)), Value(1.25)})},
        {"by hash without parameters", RPCModel::CallHash(1, 0xFFFF, ObjectArray())},
        {"by name with a null between values", RPCModel::Call(2, "Hit", ObjectArray{Value(1), Value(), Value(3)})},
        {"name and hash", RPCModel(1, String("Both"), ObjectArray{Value(int64_t(1) << 40)}, true, true, 513)},
    };
    for (const Named& a : Adapters()) {
        for (const Case& c : cases) {
            const Bytes payload = a.adapter->OnSerializeRpc(c.model);
            ASSERT_GT(payload.Length(), 0) << a.name << " / " << c.what;
            // Read back from the middle of a larger array, so index and count have to be
            // respected.
            const Framed f = Frame(payload);
            const FuncData fd = a.adapter->OnDeserializeRpc(f.buffer, f.index, f.count);
            ASSERT_FALSE(fd.error) << a.name << " / " << c.what;
            // A call by hash has no name. A null and an empty name in the model both lead to the
            // same expected value, a default String.
            EXPECT_EQ(fd.name, c.model.func.IsNullOrEmpty() ? String() : c.model.func) << a.name << " / " << c.what;
            EXPECT_EQ(fd.hash, c.model.methodHash) << a.name << " / " << c.what;
            // A model may have a null parameter array, which counts as zero parameters here. The
            // reader must still return an array that is not null, as the next check demands.
            const int32_t n = c.model.pars.IsNull() ? 0 : c.model.pars.Length();
            ASSERT_FALSE(fd.pars.IsNull()) << a.name << " / " << c.what;
            ASSERT_EQ(fd.pars.Length(), n) << a.name << " / " << c.what;
            for (int32_t i = 0; i < n; ++i)
                EXPECT_TRUE(ConvTest::SameValue(fd.pars[i], c.model.pars[i])) << a.name << " / " << c.what << " #" << i;
        }
    }
}

// Each of the three operations fills different fields and leaves the others at their defaults, so
// a field written or skipped by mistake changes the result. The values include a negative index,
// the largest 32-bit integer, a byte buffer and text outside ASCII.
OperationList SampleList() {
    Array<Operation> ops = Array<Operation>::New(3);
    ops[0] = Operation(109, 10001, Net::Vector3(1, 2, 3), Net::Quaternion(0, 0, 0, 1), Net::Vector3(2, 2, 2));
    ops[0].uid = 10000;
    ops[1] = Operation(1, Net::ByteArray{0x80, 4, 'M', 'o', 'v', 'e'});
    ops[1].index1 = -1;
    ops[2] = Operation(115, String("Enemy"), String("敌人"));
    ops[2].index3 = 2147483647;
    return OperationList(4242, ops);
}

// The fatal checks return from this helper only, so the calling test goes on with its next pair.
void ExpectSameList(const OperationList& got, const OperationList& sent, const std::string& what) {
    EXPECT_EQ(got.frame, sent.frame) << what;
    // A null array and an empty one count as different here, and the test must not index into
    // either.
    ASSERT_EQ(got.operations.IsNull(), sent.operations.IsNull()) << what;
    if (sent.operations.IsNull()) return;
    ASSERT_EQ(got.operations.Length(), sent.operations.Length()) << what;
    for (int32_t i = 0; i < sent.operations.Length(); ++i) {
        // A copy, because its buffer is replaced below before the two operations are compared.
        Operation g = got.operations[i];
        const Operation& s = sent.operations[i];
        // Checked before the contents, since a null buffer has no bytes to walk through.
        ASSERT_EQ(g.buffer.IsNull(), s.buffer.IsNull()) << what << " #" << i;
        if (!s.buffer.IsNull()) {
            EXPECT_EQ(Bytes8(g.buffer.begin(), g.buffer.end()), Bytes8(s.buffer.begin(), s.buffer.end())) << what;
            g.buffer = s.buffer;  // arrays compare by identity
        }
        EXPECT_TRUE(g.Equals(s)) << what << " #" << i << ": " << g.ToString() << " vs " << s.ToString();
    }
}

TEST_F(SerializeAdapters, OperationListsReadAcrossEveryAdapterAndTheEndpointCodec) {
    // Gives the adapters' methods and the endpoint's free functions one shape, so that each can be
    // paired with each.
    struct Codec {
        std::string name;
        std::function<Bytes(const OperationList&)> write;
        std::function<OperationList(const Bytes&, int32_t, int32_t)> read;
    };
    std::vector<Codec> codecs;
    for (const Named& a : Adapters()) {
        // The lambdas hold their own shared pointer. The vector that Adapters() returned is gone
        // once this loop ends, while the codecs are used after it.
        std::shared_ptr<ISerializeAdapter> ad = a.adapter;
        codecs.push_back({a.name, [ad](const OperationList& l) { return ad->OnSerializeOpt(l); },
                          [ad](const Bytes& b, int32_t i, int32_t n) { return ad->OnDeserializeOpt(b, i, n); }});
    }
    codecs.push_back({"endpoint codec", &Net::Share::SerializeOperationList, &Net::Share::DeserializeOperationList});

    const OperationList sent = SampleList();
    // The endpoint codec sets the standard: the writers must produce these exact bytes, not just
    // something that the others can read.
    const Bytes reference = Net::Share::SerializeOperationList(sent);
    ASSERT_GT(reference.Length(), 0);
    for (const Codec& writer : codecs) {
        const Bytes payload = writer.write(sent);
        EXPECT_EQ(Bytes8(payload.begin(), payload.end()), Bytes8(reference.begin(), reference.end())) << writer.name;
        const Framed f = Frame(payload);
        // Five writers and five readers make 25 pairs, the codecs paired with themselves included.
        for (const Codec& reader : codecs)
            ExpectSameList(reader.read(f.buffer, f.index, f.count), sent, writer.name + " -> " + reader.name);
    }
    // An empty list, and one without operations.
    for (const OperationList& l : {OperationList(), OperationList(9, Array<Operation>::New(0))}) {
        for (const Codec& reader : codecs) {
            // One writer is enough for these two small lists, as the point is that each reader
            // takes them and keeps null and empty operations apart.
            const Bytes payload = codecs[0].write(l);
            ExpectSameList(reader.read(payload, 0, payload.Length()), l, "empty / " + reader.name);
        }
    }
}

// Ranges that do not lie inside the buffer, around a payload that is valid on its own.
struct BadRange {
    const char* what;
    // Passed to the reader as it is, with no correction for the payload's length.
    int32_t index;
    int32_t count;  // relative to the payload's own length when `grow` is set
    bool grow;
    bool nullBuffer;
};
// With a payload of 10 bytes, "count past the end" asks for 15 bytes, and "index past the end"
// asks for 10 bytes from index 1, one too many. In the overflow row, 1 + 0x7FFFFFFF does not fit
// in 32 bits, so a check that added the two as int32_t could not be relied on.
const std::vector<BadRange>& BadRanges() {
    static const std::vector<BadRange> ranges = {
        {"negative index", -1, 0, true, false},
        {"negative count", 0, -1, false, false},
        {"count past the end", 0, 5, true, false},
        {"index past the end", 1, 0, true, false},
        {"index and count overflow together", 1, 0x7FFFFFFF, false, false},
        {"null buffer", 0, 0, false, true},
    };
    return ranges;
}

TEST_F(SerializeAdapters, CallRangesOutsideTheBufferAreRefused) {
    const RPCModel model = RPCModel::Call(1, "Move", ObjectArray{Value(7), Value(String("x"))});
    for (const Named& a : Adapters()) {
        // Used without a frame here: the array has to end where the payload ends for the ranges to
        // fall outside it.
        const Bytes payload = a.adapter->OnSerializeRpc(model);
        for (const BadRange& r : BadRanges()) {
            const int32_t count = r.grow ? payload.Length() + r.count : r.count;
            // The null row has a count of zero, so it is the missing array that must be refused
            // and not the size of the range.
            const Bytes buffer = r.nullBuffer ? Bytes() : payload;
            Net::Testing::LogCapture log;
            const FuncData fd = a.adapter->OnDeserializeRpc(buffer, r.index, count);
            EXPECT_TRUE(fd.error) << a.name << " / " << r.what;
            // The refusal is also logged, besides being flagged in the result.
            EXPECT_FALSE(log.Errors().empty()) << a.name << " / " << r.what;
        }
        // A count that stops inside the payload reads no further, though the bytes are there.
        const FuncData cut = a.adapter->OnDeserializeRpc(payload, 0, payload.Length() - 1);
        EXPECT_TRUE(cut.error) << a.name;
    }
}

TEST_F(SerializeAdapters, HostileCallPayloadsFailCleanly) {
    // Each payload begins as a call could and then breaks off or goes wrong at the point its label
    // names.
    const std::vector<std::pair<const char*, Bytes8>> payloads = {
        {"name flag without a name", {0x80}},
        {"name longer than the payload", {0x80, 0x7F, 'a'}},
        {"name length beyond 2^31", {0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
        {"hash flag without a hash", {0x40}},
        {"unknown parameter type", {0x80, 0x01, 'M', 0xFF, 0xFF, 0x03}},
        {"parameter type cut short", {0x40, 0x01, 0xFF}},
    };
    for (const Named& a : Adapters()) {
        for (const auto& [what, bytes] : payloads) {
            Net::Testing::LogCapture log;
            // Filler follows the payload, so a reader that ignores the count finds more bytes
            // instead of failing.
            const Framed f = Frame(Of(bytes));
            const FuncData fd = a.adapter->OnDeserializeRpc(f.buffer, f.index, f.count);
            // Bad call data comes back as an error flag. An exception that left the adapter would
            // fail the test.
            EXPECT_TRUE(fd.error) << a.name << " / " << what;
        }
    }
}

// Lists report failure differently from calls: there is no error flag, so a bad payload has to
// throw. Any type derived from the framework's base exception is accepted for bad content.
TEST_F(SerializeAdapters, HostileOperationListPayloadsThrowTheFrameworkKinds) {
    const Bytes valid = Net::Share::SerializeOperationList(SampleList());
    // The last payload is built from a valid list with its final byte removed, so everything
    // before the cut is well formed.
    const std::vector<std::pair<const char*, Bytes8>> payloads = {
        {"frame flagged but missing", {0x80}},
        {"operation count beyond the bytes", {0x40, 0xFF, 0xFF, 0xFF, 0xFF, 0x07}},
        {"operation mask cut short", {0xC0, 0x01, 0x02, 0x80}},
        {"the valid list cut by one byte", Bytes8(valid.begin(), valid.end() - 1)},
    };
    for (const Named& a : Adapters()) {
        for (const auto& [what, bytes] : payloads) {
            Net::Testing::LogCapture log;
            const Framed f = Frame(Of(bytes));
            EXPECT_THROW(a.adapter->OnDeserializeOpt(f.buffer, f.index, f.count), Net::Exception)
                << a.name << " / " << what;
        }
        // A bad range is the caller's mistake and must raise the narrower argument exception,
        // whereas the payloads above may raise any framework one.
        for (const BadRange& r : BadRanges()) {
            // The same rule as in the call test: with grow set, the row's count is added to the
            // payload's length.
            const int32_t count = r.grow ? valid.Length() + r.count : r.count;
            EXPECT_THROW(a.adapter->OnDeserializeOpt(r.nullBuffer ? Bytes() : valid, r.index, count),
                         Net::ArgumentException)
                << a.name << " / " << r.what;
        }
    }
}

}  // namespace
