// The call serializers against protobuf's run-time reflection, side by side: one call of five parameters (an int,
// a string, a Net.Vector3, a list of 16 ints and an application class of six members), encoded from the native
// values and decoded back into them.
//
//   NetConvert       parameters boxed into the call's object array, the payload written by type name; read back
//                    and unboxed
//   NetConvertFast   the same, marked by registry index
//   protobuf         a DynamicMessage of a descriptor built in code (DescriptorPool from a FileDescriptorProto),
//                    its fields set through Reflection and serialized to an array; parsed from the array and every
//                    field read through Reflection
//
// Each road is checked to round-trip before anything is timed; the program aborts when one does not. Counters:
// calls per second (items_per_second) and bytes per call.

#include <benchmark/benchmark.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "runtime/reflection/reflection.h"
#include "serialization/model/model_types.h"
#include "serialization/model/vector3.h"
#include "serialization/net_convert.h"
#include "serialization/net_convert_fast.h"

namespace {

using Net::ObjectArray;
using Net::Ref;
using Net::Value;
using Net::Serialize::NetConvert;
using Net::Serialize::NetConvertFast;
using Net::Share::FuncData;
using Net::Share::RPCModel;
using Net::System::Bytes;

// The members are spelled out again in Register, ToModel, FromCall and the protobuf Player
// message, so a member added here has to be added in each of them, and in CallData and its
// operator==, or the roads stop carrying the same call.
class BenchPlayer : public Net::Object {
public:
    NET_OBJECT(BenchPlayer)  // the registered type without a registry lookup, as applications declare it
    int32_t id = 0;
    int32_t level = 0;
    float hp = 0;
    Net::String name;
    Net::Vector3 position;
    bool alive = false;
};

// The native data of one call.
struct CallData {
    // Every default differs from the value Sample gives the same member. CheckRoads relies on
    // this: a field that a decoder leaves alone keeps its default and makes the comparison fail.
    int32_t a = 0;
    std::string s;
    Net::Vector3 v;
    std::vector<int32_t> list;
    int32_t id = 0, level = 0;
    float hp = 0;
    std::string name;
    Net::Vector3 position;
    bool alive = false;

    // The floats are compared exactly, with no tolerance, since a road has to return the same bits
    // it was given. A member left out of this chain could be lost on a road without the check
    // noticing.
    bool operator==(const CallData& o) const {
        return a == o.a && s == o.s && v.Equals(o.v) && list == o.list && id == o.id && level == o.level &&
               hp == o.hp && name == o.name && position.Equals(o.position) && alive == o.alive;
    }
};

// No value is zero, empty or false: proto3 leaves such fields out of the bytes, which would make
// its call smaller and its work less than the other roads'. The fractions (1.5, 3.25, 87.5 and so
// on) are exact in binary, so they survive the exact comparison.
CallData Sample() {
    CallData d;
    d.a = 123456;
    d.s = "player-one";
    d.v = Net::Vector3(1.5f, -2.0f, 3.25f);
    // Gives -100, -63, -26, 11 and so on up to 15 * 37 - 100 = 455, a mix of varint lengths for
    // protobuf: the 3 negative values take ten bytes each, the 4 from 11 to 122 one byte, the 9
    // from 159 to 455 two bytes, 52 bytes in all.
    for (int32_t i = 0; i < 16; ++i)
        d.list.push_back(i * 37 - 100);
    d.id = 10001;
    d.level = 42;
    d.hp = 87.5f;
    d.name = "Brinta";
    d.position = Net::Vector3(10.0f, 0.5f, -7.25f);
    d.alive = true;
    return d;
}

// Has to run before the first ToModel or decode, which is why main calls it ahead of CheckRoads.
void Register() {
    Net::RegisterModelTypes();
    auto m = Net::Reflection::TypeRegistry::Instance().Module("Bench");
    m.Class<BenchPlayer>("Bench.BenchPlayer")
        .Field<&BenchPlayer::id>("id")
        .Field<&BenchPlayer::level>("level")
        .Field<&BenchPlayer::hp>("hp")
        .Field<&BenchPlayer::name>("name")
        .Field<&BenchPlayer::position>("position")
        .Field<&BenchPlayer::alive>("alive");
    // The list type of the fourth parameter, exactly as ToModel boxes it and FromCall unboxes it.
    m.Use<Net::List<int32_t>>();
    // The fast road marks types by index, so the class is added to it separately from the named
    // registration above.
    NetConvertFast::AddSerializeType<BenchPlayer>();
    // Comes last, after the model types, the class, the list and the fast road's entry are all in
    // place.
    Net::Reflection::TypeRegistry::Instance().Freeze();
}

// ---- our roads ------------------------------------------------------------------------------------------------------

RPCModel ToModel(const CallData& d) {
    // This object graph is built anew for each call, inside the timed loop of BM_Encode, so the
    // encode figures include allocating the player and the list and boxing the parameters. The
    // protobuf road likewise creates its message on every call.
    auto player = std::make_shared<BenchPlayer>();
    player->id = d.id;
    player->level = d.level;
    player->hp = d.hp;
    player->name = d.name;
    player->position = d.position;
    player->alive = d.alive;
    Net::List<int32_t> list = Net::List<int32_t>::New();
    // Copies the numbers, so the caller's data stays intact for the next iteration.
    list->Items() = d.list;
    // The order of the array is the contract with FromCall, which reads by position: 0 the int, 1
    // the string, 2 the vector, 3 the list, 4 the player. The method name "Hit" is also what the
    // protobuf road writes into its func field, so each road carries it.
    return RPCModel::Call(
        1, "Hit", ObjectArray{Value(d.a), Value(d.s), Value::From(d.v), Value::From(list), Value::From(player)});
}

bool FromCall(const FuncData& fd, CallData& d) {
    // The tests run from left to right, so Length() is asked only of an array that is not null. On
    // false, d has not been touched.
    if (fd.error || fd.pars.IsNull() || fd.pars.Length() != 5) return false;
    d.a = fd.pars[0].To<int32_t>();
    d.s = fd.pars[1].To<std::string>();
    d.v = fd.pars[2].To<Net::Vector3>();
    // Each To has to name the type that ToModel boxed at that index. The numbers are copied into
    // d.list, so d does not depend on the decoded call afterwards.
    d.list = fd.pars[3].To<Net::List<int32_t>>()->Items();
    const auto p = fd.pars[4].To<Ref<BenchPlayer>>();
    d.id = p->id;
    d.level = p->level;
    d.hp = p->hp;
    d.name = p->name.str();
    d.position = p->position;
    d.alive = p->alive;
    return true;
}

// This function and the three after it share fixed signatures, so that BM_Encode and BM_Decode can
// take them as template arguments and one benchmark body serves both roads.
Bytes EncodeName(const CallData& d) {
    return NetConvert::Serialize(ToModel(d));
}
bool DecodeName(const Bytes& b, CallData& d) {
    return FromCall(NetConvert::Deserialize(b), d);
}
Bytes EncodeFast(const CallData& d) {
    return NetConvertFast::Serialize(ToModel(d));
}
bool DecodeFast(const Bytes& b, CallData& d) {
    return FromCall(NetConvertFast::Deserialize(b, 0, b.Length()), d);
}

// ---- protobuf's reflection road -------------------------------------------------------------------------------------

namespace pb = google::protobuf;

// Builds the schema once and keeps the descriptors that Encode and Decode need, so no field is
// looked up by name while timing. The pool owns the descriptors and the factory owns the
// prototype; both have to outlive every message made from them.
struct Proto {
    // Declared before the factory, which is built on its address: members are destroyed in reverse
    // order, so the factory goes first while the descriptors it uses still exist.
    pb::DescriptorPool pool;
    // Mutable because Encode and Decode are const, yet reflection takes a non-const factory
    // pointer when it reaches into a nested message.
    mutable pb::DynamicMessageFactory factory{&pool};
    const pb::Descriptor* call = nullptr;
    const pb::Message* prototype = nullptr;
    const pb::FieldDescriptor *func, *a, *s, *v, *list, *player;
    const pb::FieldDescriptor *vx, *vy, *vz;
    const pb::FieldDescriptor *id, *level, *hp, *name, *position, *alive;

    Proto() {
        pb::FileDescriptorProto file;
        file.set_name("call.proto");
        file.set_package("bench");
        file.set_syntax("proto3");
        // Adds one field to a message. Scalars leave typeName null; a message field passes the
        // full name with a leading dot, such as ".bench.Vec3", made of the package and the message
        // name set here.
        auto field = [](pb::DescriptorProto* m, const char* n, int number, pb::FieldDescriptorProto::Type type,
                        const char* typeName = nullptr, bool repeated = false) {
            pb::FieldDescriptorProto* f = m->add_field();
            f->set_name(n);
            f->set_number(number);
            f->set_type(type);
            f->set_label(repeated ? pb::FieldDescriptorProto::LABEL_REPEATED
                                  : pb::FieldDescriptorProto::LABEL_OPTIONAL);
            if (typeName) f->set_type_name(typeName);
        };
        pb::DescriptorProto* vec = file.add_message_type();
        vec->set_name("Vec3");
        field(vec, "x", 1, pb::FieldDescriptorProto::TYPE_FLOAT);
        field(vec, "y", 2, pb::FieldDescriptorProto::TYPE_FLOAT);
        field(vec, "z", 3, pb::FieldDescriptorProto::TYPE_FLOAT);
        pb::DescriptorProto* pl = file.add_message_type();
        pl->set_name("Player");
        field(pl, "id", 1, pb::FieldDescriptorProto::TYPE_INT32);
        field(pl, "level", 2, pb::FieldDescriptorProto::TYPE_INT32);
        field(pl, "hp", 3, pb::FieldDescriptorProto::TYPE_FLOAT);
        field(pl, "name", 4, pb::FieldDescriptorProto::TYPE_STRING);
        field(pl, "position", 5, pb::FieldDescriptorProto::TYPE_MESSAGE, ".bench.Vec3");
        field(pl, "alive", 6, pb::FieldDescriptorProto::TYPE_BOOL);
        pb::DescriptorProto* c = file.add_message_type();
        c->set_name("Call");
        field(c, "func", 1, pb::FieldDescriptorProto::TYPE_STRING);
        field(c, "a", 2, pb::FieldDescriptorProto::TYPE_INT32);
        field(c, "s", 3, pb::FieldDescriptorProto::TYPE_STRING);
        field(c, "v", 4, pb::FieldDescriptorProto::TYPE_MESSAGE, ".bench.Vec3");
        field(c, "list", 5, pb::FieldDescriptorProto::TYPE_INT32, nullptr, true);  // proto3: packed
        field(c, "player", 6, pb::FieldDescriptorProto::TYPE_MESSAGE, ".bench.Player");
        // References between messages are resolved here, and a schema that is not valid gives null
        // instead of an exception.
        const pb::FileDescriptor* fd = pool.BuildFile(file);
        if (fd == nullptr) {
            std::fprintf(stderr, "protobuf: the descriptor does not build\n");
            std::abort();
        }
        // The names have to match those given above letter for letter: a lookup that finds nothing
        // returns null, and the pointers are used later without a test.
        call = fd->FindMessageTypeByName("Call");
        prototype = factory.GetPrototype(call);
        func = call->FindFieldByName("func");
        a = call->FindFieldByName("a");
        s = call->FindFieldByName("s");
        v = call->FindFieldByName("v");
        list = call->FindFieldByName("list");
        player = call->FindFieldByName("player");
        const pb::Descriptor* vd = fd->FindMessageTypeByName("Vec3");
        vx = vd->FindFieldByName("x");
        vy = vd->FindFieldByName("y");
        vz = vd->FindFieldByName("z");
        const pb::Descriptor* pd = fd->FindMessageTypeByName("Player");
        id = pd->FindFieldByName("id");
        level = pd->FindFieldByName("level");
        hp = pd->FindFieldByName("hp");
        name = pd->FindFieldByName("name");
        position = pd->FindFieldByName("position");
        alive = pd->FindFieldByName("alive");
    }

    // Serves both the call's v and the player's position: the two fields share the message type
    // Vec3, so the same three field descriptors fit either.
    void SetVec(pb::Message* m, const Net::Vector3& p) const {
        const pb::Reflection* r = m->GetReflection();
        r->SetFloat(m, vx, p.x);
        r->SetFloat(m, vy, p.y);
        r->SetFloat(m, vz, p.z);
    }
    Net::Vector3 GetVec(const pb::Message& m) const {
        const pb::Reflection* r = m.GetReflection();
        return Net::Vector3(r->GetFloat(m, vx), r->GetFloat(m, vy), r->GetFloat(m, vz));
    }

    std::string Encode(const CallData& d) const {
        std::unique_ptr<pb::Message> m(prototype->New());
        const pb::Reflection* r = m->GetReflection();
        r->SetString(m.get(), func, "Hit");
        r->SetInt32(m.get(), a, d.a);
        r->SetString(m.get(), s, d.s);
        // MutableMessage creates the nested message on first use and leaves it owned by its
        // parent, so only the outer message needs a unique_ptr.
        SetVec(r->MutableMessage(m.get(), v, &factory), d.v);
        for (int32_t x : d.list)
            r->AddInt32(m.get(), list, x);
        pb::Message* p = r->MutableMessage(m.get(), player, &factory);
        const pb::Reflection* pr = p->GetReflection();
        pr->SetInt32(p, id, d.id);
        pr->SetInt32(p, level, d.level);
        pr->SetFloat(p, hp, d.hp);
        pr->SetString(p, name, d.name);
        SetVec(pr->MutableMessage(p, position, &factory), d.position);
        pr->SetBool(p, alive, d.alive);
        std::string out;
        m->SerializeToString(&out);
        return out;
    }

    // Returns false for bytes that do not parse or a call of another name, in both cases before d
    // is written.
    bool Decode(const std::string& bytes, CallData& d) const {
        std::unique_ptr<pb::Message> m(prototype->New());
        if (!m->ParseFromArray(bytes.data(), int(bytes.size()))) return false;
        const pb::Reflection* r = m->GetReflection();
        if (r->GetString(*m, func) != "Hit") return false;
        d.a = r->GetInt32(*m, a);
        d.s = r->GetString(*m, s);
        d.v = GetVec(r->GetMessage(*m, v, &factory));
        const int n = r->FieldSize(*m, list);
        // Sets the exact length, since d is reused between iterations: it drops surplus elements
        // and makes room for the indexed writes below.
        d.list.resize(size_t(n));
        for (int i = 0; i < n; ++i)
            d.list[size_t(i)] = r->GetRepeatedInt32(*m, list, i);
        const pb::Message& p = r->GetMessage(*m, player, &factory);
        const pb::Reflection* pr = p.GetReflection();
        d.id = pr->GetInt32(p, id);
        d.level = pr->GetInt32(p, level);
        d.hp = pr->GetFloat(p, hp);
        d.name = pr->GetString(p, name);
        d.position = GetVec(pr->GetMessage(p, position, &factory));
        d.alive = pr->GetBool(p, alive);
        return true;
    }
};

// Built on the first call and shared from then on. CheckRoads makes that first call, so building
// the schema does not fall into a timed loop.
const Proto& P() {
    static const Proto proto;
    return proto;
}

// ---- checks ---------------------------------------------------------------------------------------------------------

void Check(const char* road, bool ok) {
    // An explicit abort rather than an assert, because an assert disappears in a build with
    // NDEBUG, the usual kind for benchmarks.
    if (!ok) {
        std::fprintf(stderr, "%s: the call does not round-trip\n", road);
        std::abort();
    }
}

void CheckRoads() {
    const CallData d = Sample();
    CallData back;
    Check("NetConvert", DecodeName(EncodeName(d), back) && back == d);
    // Cleared between roads; otherwise the values left by the previous road would hide a field
    // that the next one fails to decode.
    back = CallData();
    Check("NetConvertFast", DecodeFast(EncodeFast(d), back) && back == d);
    back = CallData();
    Check("protobuf", P().Decode(P().Encode(d), back) && back == d);
}

// ---- benchmarks -----------------------------------------------------------------------------------------------------

template <Bytes (*Encode)(const CallData&)>
void BM_Encode(benchmark::State& state) {
    const CallData d = Sample();
    size_t bytes = 0;
    for (auto _ : state) {
        Bytes b = Encode(d);
        // The size of the last call stands for all of them, as each iteration encodes the same
        // data.
        bytes = size_t(b.Length());
        benchmark::DoNotOptimize(b.Data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes_per_call"] = double(bytes);
}

template <Bytes (*Encode)(const CallData&), bool (*Decode)(const Bytes&, CallData&)>
void BM_Decode(benchmark::State& state) {
    // Encoded once, outside the loop, so only decoding is timed.
    const Bytes b = Encode(Sample());
    // One target for all iterations: its strings and list can keep their storage, so the result
    // shows repeated decoding rather than a first call into an empty object.
    CallData d;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Decode(b, d));
        // Makes the compiler assume that memory is read here, since nothing else in the loop uses
        // the decoded fields.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes_per_call"] = double(b.Length());
}

// Has its own body because this road yields a std::string, not Bytes, and so does not fit the
// template parameter of BM_Encode; the loop and counters are kept the same so that the results
// compare.
void BM_EncodeProtobuf(benchmark::State& state) {
    const CallData d = Sample();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string b = P().Encode(d);
        bytes = b.size();
        benchmark::DoNotOptimize(b.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes_per_call"] = double(bytes);
}

void BM_DecodeProtobuf(benchmark::State& state) {
    const std::string b = P().Encode(Sample());
    CallData d;
    for (auto _ : state) {
        benchmark::DoNotOptimize(P().Decode(b, d));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes_per_call"] = double(b.size());
}

// These lines only register the benchmarks during static initialization, before main; nothing runs
// until RunSpecifiedBenchmarks, by which time the types are registered.
BENCHMARK(BM_Encode<EncodeName>)->Name("BM_Encode/NetConvert");
BENCHMARK(BM_Encode<EncodeFast>)->Name("BM_Encode/NetConvertFast");
BENCHMARK(BM_EncodeProtobuf)->Name("BM_Encode/protobuf");
BENCHMARK(BM_Decode<EncodeName, DecodeName>)->Name("BM_Decode/NetConvert");
BENCHMARK(BM_Decode<EncodeFast, DecodeFast>)->Name("BM_Decode/NetConvertFast");
BENCHMARK(BM_DecodeProtobuf)->Name("BM_Decode/protobuf");

}  // namespace

// Written out instead of BENCHMARK_MAIN, because the types have to be registered and the roads
// checked before any benchmark runs.
int main(int argc, char** argv) {
    Register();
    CheckRoads();
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv, so whatever is left is a mistyped or
    // unknown option and ends the program with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
