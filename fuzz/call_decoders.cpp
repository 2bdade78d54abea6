// libFuzzer target: the three reflection call decoders over outside bytes.
//   fuzz_call_decoders fuzz/corpus/call_decoders -max_total_time=180 -malloc_limit_mb=256 -rss_limit_mb=1024
//
// Input: one selector byte, then the payload. The selector's low two bits choose the decoder (0 NetConvert,
// 1 NetConvertBinary, 2 NetConvertFast, 3 NetConvertBinary's second call format), bit 2 sets recordType, bit 3
// reads the payload as a slice of a larger buffer (the bytes after it are the payload again). A call that decodes
// without error is encoded again, so the writers meet whatever the readers can make.
//
// Registry (both the registry serializers, in this order from index 79): Fuzz.Item, Fuzz.Special (derived from
// Fuzz.Item), Fuzz.Kind, Fuzz.Box.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "buffers/bytes.h"
#include "runtime/reflection/reflection.h"
#include "serialization/model/model_types.h"
#include "serialization/model/vector3.h"
#include "serialization/net_convert.h"
#include "serialization/net_convert_binary.h"
#include "serialization/net_convert_fast.h"

namespace {

using Net::Ref;

enum class Kind : uint8_t { A = 1, B = 200 };

class Item : public Net::Object {
public:
    NET_OBJECT(Item)
    int32_t id = 0;
    Net::String name;
    Ref<Item> next;
};

class Special : public Item {
public:
    NET_OBJECT(Special)
    float power = 0;
};

class Box : public Net::Object {
public:
    NET_OBJECT(Box)
    Ref<Item> item;
    Net::List<Ref<Item>> items;
    Net::Array<Ref<Item>> array;
    Net::Dictionary<Net::String, Ref<Item>> byName;
    Net::Dictionary<int32_t, Net::List<int32_t>> lists;
    Net::List<Net::List<int32_t>> nested;
    Net::HashSet<int32_t> set;
    Net::Queue<Ref<Item>> queue;
    Net::Stack<Net::String> stack;
    Net::Array<Kind> kinds;
    Net::List<Kind> kindList;
    Kind kind = Kind::A;
    Net::Vector3 where;
    Net::TimeSpan span;
};

bool Setup() {
    Net::RegisterModelTypes();
    auto m = Net::Reflection::TypeRegistry::Instance().Module("Fuzz");
    m.Enum<Kind>("Fuzz.Kind").Member(Kind::A, "A").Member(Kind::B, "B");
    m.Class<Item>("Fuzz.Item").Field<&Item::id>("id").Field<&Item::name>("name").Field<&Item::next>("next");
    m.Class<Special>("Fuzz.Special").Base<Item>().Field<&Special::power>("power");
    m.Class<Box>("Fuzz.Box")
        .Field<&Box::item>("item")
        .Field<&Box::items>("items")
        .Field<&Box::array>("array")
        .Field<&Box::byName>("byName")
        .Field<&Box::lists>("lists")
        .Field<&Box::nested>("nested")
        .Field<&Box::set>("set")
        .Field<&Box::queue>("queue")
        .Field<&Box::stack>("stack")
        .Field<&Box::kinds>("kinds")
        .Field<&Box::kindList>("kindList")
        .Field<&Box::kind>("kind")
        .Field<&Box::where>("where")
        .Field<&Box::span>("span");
    using Net::Serialize::NetConvertBinary;
    using Net::Serialize::NetConvertFast;
    NetConvertBinary::AddSerializeType<Item>();
    NetConvertBinary::AddSerializeType<Special>();
    NetConvertBinary::AddSerializeType<Kind>();
    NetConvertBinary::AddSerializeType<Box>();
    NetConvertFast::AddSerializeType<Item>();
    NetConvertFast::AddSerializeType<Special>();
    NetConvertFast::AddSerializeType<Kind>();
    NetConvertFast::AddSerializeType<Box>();
    Net::Reflection::TypeRegistry::Instance().Freeze();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = Setup();
    (void)ready;
    if (size == 0) return 0;
    using namespace Net::Serialize;
    const uint8_t selector = data[0];
    const bool recordType = (selector & 4) != 0;
    const std::span<const uint8_t> payload(data + 1, size - 1);
    Net::System::Bytes buffer;
    if (selector & 8) {  // the payload followed by itself: reads must stop at the slice's end
        buffer = Net::System::Bytes::Allocate(int32_t(payload.size() * 2));
        std::copy(payload.begin(), payload.end(), buffer.begin());
        std::copy(payload.begin(), payload.end(), buffer.begin() + payload.size());
    } else {
        buffer = Net::System::Bytes::CopyOf(payload);
    }
    const int32_t count = int32_t(payload.size());
    Net::Share::FuncData fd;
    switch (selector & 3) {
        case 0:
            fd = NetConvert::Deserialize(buffer, 0, count, recordType);
            break;
        case 1:
            fd = NetConvertBinary::DeserializeModel(buffer, 0, count, recordType);
            break;
        case 2:
            fd = NetConvertFast::Deserialize(buffer, 0, count, recordType);
            break;
        default:
            fd = NetConvertBinary::Deserialize(buffer, 0, count, recordType);
            break;
    }
    if (fd.error || fd.pars.IsNull()) return 0;
    const Net::Share::RPCModel model = Net::Share::RPCModel::Call(1, fd.name, fd.pars);
    switch (selector & 3) {
        case 0:
            NetConvert::Serialize(model, nullptr, recordType);
            break;
        case 1:
            NetConvertBinary::SerializeModel(model, recordType);
            break;
        case 2:
            NetConvertFast::Serialize(model, recordType);
            break;
        default:
            NetConvertBinary::Serialize(fd.name, fd.pars);
            break;
    }
    return 0;
}
