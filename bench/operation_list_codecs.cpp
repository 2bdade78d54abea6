// Operation lists, the replication road's batches, encoded and decoded three ways: by the binder serializer
// (NetConvertFast2, the road every OperationSync record takes), as a protobuf message (generated code) and as a
// flatbuffer (generated code). The data: 500 moving transforms (Transform operations carrying a position, a
// rotation, an identity and an index), seeded. Before timing, each road is checked to round-trip the data.
//
// Names: BM_Encode/<road> and BM_Decode/<road>; items per second are operations per second, and the counter
// bytes_per_op is the encoded size over 500.
//   fast2           Encode: SerializeObject<OperationList> into a pooled segment, given back. Decode:
//                   DeserializeObject<OperationList> over an unpooled segment on the bytes, a new OperationList.
//   fast2_copy      Encode as fast2, then the bytes copied out (ToArray(true)), as the send path does.
//   protobuf        Encode: SerializeToArray of a built message into a buffer. Decode: ParseFromArray into a new
//                   message.
//   protobuf_reused Decode into one message that is parsed into again (protobuf keeps the parsed objects).
//   flatbuffers     Encode: the list built with a reused FlatBufferBuilder from the same operations. Decode: the
//                   verifier, then every field of every operation read in place.
// A single run on a shared machine moves by 20-30%: compare medians of interleaved repetitions
// (--benchmark_repetitions=10 --benchmark_enable_random_interleaving=true).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "buffers/buffer_pool.h"
#include "operation_list.pb.h"
#include "operation_list_generated.h"
#include "serialization/binding/binding_type.h"
#include "serialization/model/operation.h"
#include "serialization/net_convert_fast2.h"

namespace {

using Net::Quaternion;
using Net::Vector3;
using Net::Serialize::NetConvertFast2;
using Net::Share::Operation;
using Net::Share::OperationList;
using Net::System::BufferPool;
using Net::System::SegmentRef;

// MakeList, the round-trip checks and Report all use this count. The 1 << 16 byte buffer in
// BM_Encode_protobuf does not follow it: 65536 / 500 leaves about 131 bytes per operation, so a
// larger count or fatter operations need a larger buffer there.
constexpr int32_t OperationCount = 500;
constexpr uint8_t TransformCmd = 109;

// The fixed seed gives every run of one build the same operations. The generator's sequence is set
// by the C++ standard but the distributions' algorithms are not, so another standard library may
// produce other values.
OperationList MakeList() {
    std::mt19937 rng(20261228);
    std::uniform_real_distribution<float> coord(-200.0f, 200.0f);
    std::normal_distribution<float> axis(0.0f, 1.0f);
    Net::Array<Operation> ops = Net::Array<Operation>::New(OperationCount);
    for (int32_t i = 0; i < OperationCount; ++i) {
        float x = axis(rng), y = axis(rng), z = axis(rng), w = axis(rng);
        // Dividing four normal draws by their length gives a unit quaternion with no preferred
        // direction: draws of 1, 1, 1, 1 have n = 2 and become 0.5 each.
        const float n = std::sqrt(x * x + y * y + z * z + w * w);
        // Identities run from 10000 to 10499, so they are unique in the list. The language leaves
        // open the order in which the three coord draws are made; that does not matter here, since
        // all roads encode the one finished list.
        ops[i] = Operation(TransformCmd, 10000 + i, Vector3(coord(rng), coord(rng), coord(rng)),
                           Quaternion(x / n, y / n, z / n, w / n));
        // Cycles through 0 to 63, so operation 130 gets index 2.
        ops[i].index = i % 64;
    }
    return OperationList(4242, ops);
}

// Built on the first call and shared from then on, so the roads encode identical data.
// CheckRoundTrips makes that first call, which keeps the construction out of the timings.
const OperationList& List() {
    static const OperationList list = MakeList();
    return list;
}

// ---- protobuf ------------------------------------------------------------------------------------------------

tarnwell::bench::OperationList ToProto(const OperationList& list) {
    tarnwell::bench::OperationList out;
    out.set_frame(list.frame);
    for (const Operation& op : list.operations) {
        // The message owns the element that add_operations returns, as it owns the sub-messages
        // from mutable_position and mutable_rotation, so nothing is freed here. Fields MakeList
        // leaves alone are not set either.
        auto* p = out.add_operations();
        p->set_cmd(op.cmd);
        p->set_identity(op.identity);
        p->set_index(op.index);
        auto* pos = p->mutable_position();
        pos->set_x(op.position.x);
        pos->set_y(op.position.y);
        pos->set_z(op.position.z);
        auto* rot = p->mutable_rotation();
        rot->set_x(op.rotation.x);
        rot->set_y(op.rotation.y);
        rot->set_z(op.rotation.z);
        rot->set_w(op.rotation.w);
    }
    return out;
}

// The conversion from Operation happens once, outside the clock, so the protobuf encode times
// serialization alone. The flatbuffers encode differs: BuildFlat reads the Operation structs
// inside the timed loop.
const tarnwell::bench::OperationList& Proto() {
    static const tarnwell::bench::OperationList message = ToProto(List());
    return message;
}

// ---- flatbuffers ---------------------------------------------------------------------------------------------

namespace fb = tarnwell::bench::fb;

void BuildFlat(flatbuffers::FlatBufferBuilder& builder, const OperationList& list) {
    // Clear drops the previous content but keeps the allocated memory, so repeated builds do not
    // allocate it again. A finished builder must be cleared before it can build anew.
    builder.Clear();
    std::vector<flatbuffers::Offset<fb::Operation>> offsets;
    offsets.reserve(size_t(list.operations.Length()));
    for (const Operation& op : list.operations) {
        const fb::Vec3 pos(op.position.x, op.position.y, op.position.z);
        const fb::Quat rot(op.rotation.x, op.rotation.y, op.rotation.z, op.rotation.w);
        // FlatBuffers does not allow a table to be started while another is open, so each
        // operation is finished before the next begins, and the vector of their offsets is created
        // only after the last one.
        fb::OperationBuilder b(builder);
        b.add_cmd(op.cmd);
        // Vec3 and Quat are fixed-size structs, copied inline into the table, so pointers to
        // locals are enough.
        b.add_position(&pos);
        b.add_rotation(&rot);
        b.add_identity(op.identity);
        b.add_index(op.index);
        offsets.push_back(b.Finish());
    }
    const auto vector = builder.CreateVector(offsets);
    builder.Finish(fb::CreateOperationList(builder, list.frame, vector));
}

// Reads every field of every operation in place; the sum keeps the reads.
double WalkFlat(const uint8_t* data, size_t size) {
    // The generated accessors follow offsets without bounds checks, so the verifier has to pass
    // before the first field is read. It belongs to the cost of decoding and runs on every call.
    flatbuffers::Verifier verifier(data, size);
    if (!fb::VerifyOperationListBuffer(verifier)) return -1;
    const fb::OperationList* list = fb::GetOperationList(data);
    double sum = list->frame();
    // No null test is needed for the vector because BuildFlat writes it even for an empty list.
    for (const fb::Operation* op : *list->operations()) {
        sum += op->cmd() + op->cmd1() + op->cmd2() + op->identity() + op->uid() + op->index() + op->index1() +
               op->index2() + op->index3();
        if (const fb::Vec3* p = op->position()) sum += p->x() + p->y() + p->z();
        if (const fb::Quat* r = op->rotation()) sum += r->x() + r->y() + r->z() + r->w();
        // BuildFlat does not write direction, the names or the buffer, so these accessors return
        // null and cost only the lookup. Where a name is present, size() reads its length and not
        // its characters.
        if (const fb::Vec3* d = op->direction()) sum += d->x() + d->y() + d->z();
        if (op->name()) sum += op->name()->size();
        if (op->buffer()) sum += op->buffer()->size();
        if (op->name1()) sum += op->name1()->size();
        if (op->name2()) sum += op->name2()->size();
    }
    return sum;
}

// ---- the binder road -----------------------------------------------------------------------------------------

Net::System::Bytes Fast2Bytes() {
    return NetConvertFast2::SerializeObject(List())->ToArray(true);
}

// BM_Decode_fast2 passes the same bytes on every iteration, so decoding must leave them unchanged.
OperationList Fast2Decode(const Net::System::Bytes& bytes) {
    return NetConvertFast2::DeserializeObject<OperationList>(BufferPool::NewSegment(bytes, 0, bytes.Length()), false);
}

// ---- round trips, checked once before any timing ----------------------------------------------------------------

bool SameTransform(const Operation& a, float px, float py, float pz, float rx, float ry, float rz, float rw, int32_t id,
                   int32_t index, uint32_t cmd) {
    // Exact float comparison is intended: a road has to carry the 32-bit values bit for bit, with
    // no rounding. A NaN would fail the check, as it never equals itself.
    return a.position.x == px && a.position.y == py && a.position.z == pz && a.rotation.x == rx && a.rotation.y == ry &&
           a.rotation.z == rz && a.rotation.w == rw && a.identity == id && a.index == index && a.cmd == cmd;
}

void CheckRoundTrips() {
    const OperationList& list = List();
    bool ok = true;
    const OperationList fast2 = Fast2Decode(Fast2Bytes());
    ok &= fast2.frame == list.frame && fast2.operations.Length() == OperationCount;
    // Testing ok in the loop condition skips the elements when the lengths differ, so no index
    // goes past a short list. The protobuf and flatbuffers loops below rely on the same test.
    for (int32_t i = 0; ok && i < OperationCount; ++i)
        ok &= fast2.operations[i] == list.operations[i];

    std::string wire;
    Proto().SerializeToString(&wire);
    tarnwell::bench::OperationList proto;
    ok &= proto.ParseFromString(wire) && proto.frame() == list.frame && proto.operations_size() == OperationCount;
    for (int32_t i = 0; ok && i < OperationCount; ++i) {
        const auto& p = proto.operations(i);
        ok &= SameTransform(list.operations[i], p.position().x(), p.position().y(), p.position().z(), p.rotation().x(),
                            p.rotation().y(), p.rotation().z(), p.rotation().w(), p.identity(), p.index(), p.cmd());
    }

    flatbuffers::FlatBufferBuilder builder(1 << 16);
    BuildFlat(builder, list);
    flatbuffers::Verifier verifier(builder.GetBufferPointer(), builder.GetSize());
    ok &= fb::VerifyOperationListBuffer(verifier);
    const fb::OperationList* flat = fb::GetOperationList(builder.GetBufferPointer());
    ok &= flat->frame() == list.frame && flat->operations()->size() == uint32_t(OperationCount);
    for (int32_t i = 0; ok && i < OperationCount; ++i) {
        const fb::Operation* f = flat->operations()->Get(uint32_t(i));
        ok &= SameTransform(list.operations[i], f->position()->x(), f->position()->y(), f->position()->z(),
                            f->rotation()->x(), f->rotation()->y(), f->rotation()->z(), f->rotation()->w(),
                            f->identity(), f->index(), f->cmd());
    }
    if (!ok) {
        std::fprintf(stderr, "operation_list_codecs: a road does not round-trip the data\n");
        // Leaves before any benchmark runs, so no figures are printed for a road that changes the
        // data.
        std::exit(1);
    }
}

// Takes the encoded size of one whole list, not the sum over iterations: 20000 bytes would show as
// 40 bytes_per_op, with the list's own framing spread over the operations.
void Report(benchmark::State& state, size_t bytes) {
    state.SetItemsProcessed(int64_t(state.iterations()) * OperationCount);
    state.counters["bytes_per_op"] = double(bytes) / OperationCount;
}

// ---- encode --------------------------------------------------------------------------------------------------

void BM_Encode_fast2(benchmark::State& state) {
    const OperationList& list = List();
    int32_t size = 0;
    for (auto _ : state) {
        SegmentRef segment = NetConvertFast2::SerializeObject(list);
        // Read while the segment is still held: after Push it belongs to the pool and must not be
        // touched.
        size = segment->Count;
        benchmark::DoNotOptimize(segment->Buffer.Data());
        BufferPool::Push(segment);
    }
    Report(state, size_t(size));
}
// Name supplies the slash that a function identifier cannot contain. Registration happens during
// static initialization, before main starts.
BENCHMARK(BM_Encode_fast2)->Name("BM_Encode/fast2");

void BM_Encode_fast2_copy(benchmark::State& state) {
    const OperationList& list = List();
    int32_t size = 0;
    for (auto _ : state) {
        // The array goes out of scope at the end of each iteration, so its release is timed along
        // with the copy.
        const Net::System::Bytes bytes = NetConvertFast2::SerializeObject(list)->ToArray(true);
        size = bytes.Length();
        benchmark::DoNotOptimize(bytes.Data());
    }
    Report(state, size_t(size));
}
BENCHMARK(BM_Encode_fast2_copy)->Name("BM_Encode/fast2_copy");

void BM_Encode_protobuf(benchmark::State& state) {
    const auto& message = Proto();
    std::vector<uint8_t> buffer(1 << 16);
    for (auto _ : state) {
        message.SerializeToArray(buffer.data(), int(buffer.size()));  // sizes the message, then writes it
        benchmark::DoNotOptimize(buffer.data());
    }
    Report(state, message.ByteSizeLong());
}
BENCHMARK(BM_Encode_protobuf)->Name("BM_Encode/protobuf");

void BM_Encode_flatbuffers(benchmark::State& state) {
    const OperationList& list = List();
    flatbuffers::FlatBufferBuilder builder(1 << 16);
    for (auto _ : state) {
        BuildFlat(builder, list);
        benchmark::DoNotOptimize(builder.GetBufferPointer());
    }
    // The size is that of the last build, which Clear has not yet wiped; each build gives the same
    // size because the list does not change.
    Report(state, builder.GetSize());
}
BENCHMARK(BM_Encode_flatbuffers)->Name("BM_Encode/flatbuffers");

// ---- decode --------------------------------------------------------------------------------------------------

void BM_Decode_fast2(benchmark::State& state) {
    const Net::System::Bytes bytes = Fast2Bytes();
    for (auto _ : state) {
        // The decoded list is destroyed within the iteration, so the time covers freeing it as
        // well as building it.
        OperationList list = Fast2Decode(bytes);
        benchmark::DoNotOptimize(list.operations.Get().get());
    }
    Report(state, size_t(bytes.Length()));
}
BENCHMARK(BM_Decode_fast2)->Name("BM_Decode/fast2");

void BM_Decode_protobuf(benchmark::State& state) {
    std::string wire;
    Proto().SerializeToString(&wire);
    for (auto _ : state) {
        // Constructed and destroyed inside the loop, so allocating and freeing the parsed
        // operations is part of the figure.
        tarnwell::bench::OperationList message;
        message.ParseFromArray(wire.data(), int(wire.size()));
        benchmark::DoNotOptimize(&message);
    }
    Report(state, wire.size());
}
BENCHMARK(BM_Decode_protobuf)->Name("BM_Decode/protobuf");

void BM_Decode_protobuf_reused(benchmark::State& state) {
    std::string wire;
    Proto().SerializeToString(&wire);
    // Lives outside the loop. ParseFromArray clears the message before parsing but keeps its
    // element objects, so mainly the first iteration pays for allocating them.
    tarnwell::bench::OperationList message;
    for (auto _ : state) {
        message.ParseFromArray(wire.data(), int(wire.size()));
        benchmark::DoNotOptimize(&message);
    }
    Report(state, wire.size());
}
BENCHMARK(BM_Decode_protobuf_reused)->Name("BM_Decode/protobuf_reused");

void BM_Decode_flatbuffers(benchmark::State& state) {
    flatbuffers::FlatBufferBuilder builder(1 << 16);
    BuildFlat(builder, List());
    // Copies only the finished bytes out of the builder, whose memory may be larger, so the decode
    // runs over a plain buffer as a receiver would hold it.
    const std::vector<uint8_t> wire(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
    for (auto _ : state) {
        benchmark::DoNotOptimize(WalkFlat(wire.data(), wire.size()));
    }
    Report(state, wire.size());
}
BENCHMARK(BM_Decode_flatbuffers)->Name("BM_Decode/flatbuffers");

}  // namespace

int main(int argc, char** argv) {
    // Binder registration and Init come before CheckRoundTrips because it is the first to use the
    // serializer. The check also builds the shared list and message, so no benchmark pays for
    // them.
    Net::Serialize::RegisterBinders();
    NetConvertFast2::Init();
    CheckRoundTrips();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
