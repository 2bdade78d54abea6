// The binders that tarn_add_binders generated for the fixture module at build time: their ids, their registration
// after the framework's registry, the bytes they write (those of a hand-written record of the same layout) and
// round trips of every member kind.

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "BindingExtension_BindgenFixture.h"
#include "buffers/buffer_pool.h"
#include "serialization/binding/struct_binders.h"
#include "serialization/net_convert_fast2.h"
#include "tests/serialization/binding/binder_bytes.h"
#include "tests/tools/fixture/bindgen_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Fixture::Guild;
using Fixture::Player;
using Fixture::Stats;
using Fixture::Team;
using Fixture::Wide;
using Net::Vector3;
using Net::Reflection::TypeOf;
using Net::Serialize::NetConvertFast2;
using Net::System::BufferPool;
using Net::System::SegmentRef;

// The layout of Fixture.Stats written by hand with the framework's record template.
namespace hand {
using namespace Binding;
using StatsRecord =
    StructRecord<Stats, Field<&Stats::level, IntCodec>, Field<&Stats::speed, FloatCodec>,
                 Field<&Stats::rank, ByteCodec>, Field<&Stats::xp, UIntCodec>, Field<&Stats::title, StringCodec>,
                 Field<&Stats::blob, BytesCodec>, Field<&Stats::home, RecordCodec<NetVector3Bind>>>;
// The two hand-written binders repeat the generated ids 2001 and 2002. The tests call them
// directly as template arguments and the suite setup does not register them, so the ids do not
// compete there.
class StatsBind final : public StructBinder<StatsRecord, 2001> {};
class StatsArrayBind final : public Binder<StructArrayImpl<StatsBind>, 2002> {};
}  // namespace hand

class GeneratedBinders : public ::testing::Test {
protected:
    // Runs once for the suite because the registry is one shared instance. The order matters:
    // types first, then the module's binders, and Init last, since the generated registration has
    // to come before it.
    static void SetUpTestSuite() {
        auto& registry = Net::Reflection::TypeRegistry::Instance();
        TarnRegisterTypes(registry);
        TarnRegisterBindings_BindgenFixture(registry);
        NetConvertFast2::Init();
    }
};

using BinderBytes::Over;
using BinderBytes::ReadBack;
using BinderBytes::Written;

// A null title gives a null string and "" an empty one. The generated presence test is
// IsNullOrEmpty, so both are left out of the record.
Stats MakeStats(int32_t level, float speed, uint8_t rank, uint32_t xp, const char* title, Net::ByteArray blob,
                Vector3 home) {
    Stats s;
    s.level = level;
    s.speed = speed;
    s.rank = rank;
    s.xp = xp;
    s.title = title != nullptr ? Net::String(title) : Net::String();
    s.blob = std::move(blob);
    s.home = home;
    return s;
}

// An empty list gives a present array of length 0, which differs from a default ByteArray, which
// is null. The cases below use both.
Net::ByteArray BytesOf(std::initializer_list<uint8_t> b) {
    Net::ByteArray a = Net::ByteArray::New(int32_t(b.size()));
    std::copy(b.begin(), b.end(), a->Data());
    return a;
}

// Copies the elements into a vector so that two arrays compare by content. Callers rule out null
// first.
template <class T>
std::vector<T> Items(const Net::Array<T>& a) {
    return std::vector<T>(a.begin(), a.begin() + a.Length());
}

void ExpectSameStats(const Stats& a, const Stats& b) {
    EXPECT_EQ(a.level, b.level);
    // Compares the bits because NaN is unequal to itself, which would fail a correct round trip,
    // and because == would not tell -0 from 0.
    EXPECT_EQ(std::bit_cast<uint32_t>(a.speed), std::bit_cast<uint32_t>(b.speed));
    EXPECT_EQ(a.rank, b.rank);
    EXPECT_EQ(a.xp, b.xp);
    EXPECT_EQ(a.title, b.title);
    // Both must be null or both present; stopping here on a mismatch keeps the content comparison
    // below from touching a null array.
    ASSERT_EQ(a.blob.IsNull(), b.blob.IsNull());
    if (!a.blob.IsNull()) {
        EXPECT_EQ(Items(a.blob), Items(b.blob));
    }
    EXPECT_EQ(a.home.x, b.home.x);
    EXPECT_EQ(a.home.y, b.home.y);
    EXPECT_EQ(a.home.z, b.home.z);
}

// A type takes one id for its record, one for each List or Dictionary member, then one for its
// array and one for its list. Array members take none, so Player's history, ids and teams leave no
// gap. Guild, for example, is 2007, its ranks member 2008, its array 2009 and its list 2010.
TEST_F(GeneratedBinders, IdsFollowTheCounterFromSortingOrderTimesAThousand) {
    struct Case {
        const Net::Reflection::TypeInfo* type;
        uint16_t id;
    };
    const Case cases[] = {
        {&TypeOf<Stats>(), 2001},
        {&TypeOf<Net::Array<Stats>>(), 2002},
        {&TypeOf<Net::List<Stats>>(), 2003},
        {&TypeOf<Wide>(), 2004},
        {&TypeOf<Net::List<Wide>>(), 2006},
        {&TypeOf<Guild>(), 2007},  // its List<Stats> member takes 2008 and reuses 2003's binder
        {&TypeOf<Net::Array<Net::Ref<Guild>>>(), 2009},
        {&TypeOf<Player>(), 2011},  // scores 2012, marks 2013, allies 2014
        {&TypeOf<Net::Dictionary<Net::String, Vector3>>(), 2013},
        {&TypeOf<Net::Array<Net::Ref<Player>>>(), 2015},
        {&TypeOf<Net::List<Net::Ref<Player>>>(), 2016},
        {&TypeOf<Vector3>(), 109},  // the framework's registry is applied first and kept
        {&TypeOf<int32_t>(), 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NetConvertFast2::TypeToIndex(*c.type), c.id) << c.type->full_name;
    // The ids are also constants of the binder classes, and these must agree with what the
    // serializer looked up at run time.
    EXPECT_EQ(Binding::FixtureStatsBind::kId, 2001);
    EXPECT_EQ(Binding::SystemCollectionsGenericListFixturePlayerBind::kId, 2016);
}

TEST_F(GeneratedBinders, StatsWriteTheBytesOfTheHandWrittenRecord) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Stats cases[] = {
        Stats{},
        MakeStats(5, 0, 0, 0, nullptr, {}, {}),
        MakeStats(-1, 1.5f, 255, 0xFFFFFFFFu, "héllo", BytesOf({1, 2, 3}), Vector3(1, 2, 3)),
        MakeStats(0, -0.0f, 0, 0, "", BytesOf({}), Vector3(-0.0f, 0, 0)),  // -0 and "" absent, an empty blob present
        MakeStats(0, nan, 0, 0, nullptr, {}, Vector3(0.1f, 0, 0)),         // NaN present; 0.1 is not zero
        MakeStats(0, 0, 0, 7, nullptr, {}, Vector3(0, 0, 1e-30f)),
    };
    for (const Stats& s : cases) {
        // The generated bytes are compared with the hand-written ones and then read by both
        // readers, so a mistake shared by the generated writer and reader would still show.
        const Bytes generated = Written<Binding::FixtureStatsBind>(s);
        EXPECT_EQ(generated, Written<hand::StatsBind>(s));
        ExpectSameStats(ReadBack<Binding::FixtureStatsBind>(generated), ReadBack<hand::StatsBind>(generated));
    }
    // Element 0 stays at its default, so the array also covers a record with no member present.
    Net::Array<Stats> many = Net::Array<Stats>::New(3);
    many->Data()[1] = cases[2];
    many->Data()[2] = cases[4];
    EXPECT_EQ(Written<Binding::FixtureStatsArrayBind>(many), Written<hand::StatsArrayBind>(many));
    // Seven members fit in one mask byte, and with none present that byte is the whole record.
    EXPECT_EQ(Written<Binding::FixtureStatsBind>(Stats{}), Bytes{0x00});
    // level is the first member, so it owns the top bit, 0x80, and its value 5 follows as a single
    // byte.
    EXPECT_EQ(Written<Binding::FixtureStatsBind>(MakeStats(5, 0, 0, 0, nullptr, {}, {})), (Bytes{0x80, 0x05}));
}

TEST_F(GeneratedBinders, NineMembersTakeTwoMaskBytesAndRoundTrip) {
    Wide w;
    w.flag = true;
    w.note = Net::String("a");
    // Nine members need (9 - 1) / 8 + 1 = 2 mask bytes. flag is member 0, bit 0x80 of the first
    // byte; note is member 8, bit 0x80 of the second. The values follow in member order: 0x01 for
    // true, then length 1 and 'a'.
    EXPECT_EQ(Written<Binding::FixtureWideBind>(w), (Bytes{0x80, 0x80, 0x01, 0x01, 'a'}));

    w.small = -3;
    w.big = std::numeric_limits<int64_t>::min();
    w.ratio = 0.25;
    w.letter = u'Z';
    w.team = Team::Green;
    w.when = Net::DateTime(637000000000000000LL);
    w.money = Net::Decimal(12345);
    const Wide back = ReadBack<Binding::FixtureWideBind>(Written<Binding::FixtureWideBind>(w));
    EXPECT_TRUE(back.flag);
    EXPECT_EQ(back.small, -3);
    EXPECT_EQ(back.big, w.big);
    EXPECT_EQ(back.ratio, 0.25);
    EXPECT_EQ(back.letter, u'Z');
    EXPECT_EQ(back.team, Team::Green);
    EXPECT_EQ(back.when, w.when);
    EXPECT_EQ(back.money, w.money);
    EXPECT_EQ(back.note, w.note);
}

// Gives every member a value that counts as present, so a record of this player has no absent
// member. ExpectSamePlayer and the truncation test rely on that.
Net::Ref<Player> MakePlayer() {
    auto p = std::make_shared<Player>();
    p->name = Net::String("ann");
    p->team = Team::Blue;
    p->stats = MakeStats(3, 2.5f, 1, 9, "lead", BytesOf({7}), Vector3(4, 5, 6));
    p->history = Net::Array<Stats>::New(2);
    p->history->Data()[0].level = 11;
    p->scores = Net::List<int32_t>::New();
    p->scores->Add(1);
    p->scores->Add(-2);
    p->marks = Net::Dictionary<Net::String, Vector3>::New();
    p->marks->Add(Net::String("home"), Vector3(1, 0, 0));
    // A zero vector as a dictionary value is still written: entries have no presence bit, unlike
    // the members of a record.
    p->marks->Add(Net::String("away"), Vector3(0, 0, 0));
    // Length 0 but not null. The presence rule for collections is "not null", so the reader must
    // bring back an empty array.
    p->ids = Net::Array<int32_t>::New(0);
    p->teams = Net::Array<Team>::New(2);
    p->teams->Data()[1] = Team::Green;
    p->allies = Net::List<Team>::New();
    p->allies->Add(Team::Red);
    p->guild = std::make_shared<Guild>();
    p->guild->tag = Net::String("g1");
    p->guild->ranks = Net::List<Stats>::New();
    p->guild->ranks->Add(MakeStats(1, 0, 0, 0, nullptr, {}, {}));
    p->SetHp(42);
    return p;
}

// The first argument has to come from MakePlayer: the checks on guild ranks expect its single
// entry with level 1. Each collection is asserted non-null before it is dereferenced.
void ExpectSamePlayer(const Player& a, const Player& b) {
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.team, b.team);
    ExpectSameStats(a.stats, b.stats);
    ASSERT_FALSE(b.history.IsNull());
    ASSERT_EQ(a.history.Length(), b.history.Length());
    for (int32_t i = 0; i < a.history.Length(); ++i)
        ExpectSameStats(a.history->Data()[i], b.history->Data()[i]);
    ASSERT_FALSE(b.scores.IsNull());
    EXPECT_EQ(a.scores->Items(), b.scores->Items());
    ASSERT_FALSE(b.marks.IsNull());
    ASSERT_EQ(a.marks.Count(), b.marks.Count());
    // Both dictionaries are walked in step, relying on the reader adding entries in the order they
    // were written. The equal counts checked above keep the second iterator in range.
    auto ia = a.marks.begin();
    for (auto ib = b.marks.begin(); ib != b.marks.end(); ++ia, ++ib) {
        EXPECT_EQ(ia->first, ib->first);
        EXPECT_EQ(ia->second.x, ib->second.x);
    }
    ASSERT_FALSE(b.ids.IsNull());  // an empty array is present
    EXPECT_EQ(b.ids.Length(), 0);
    ASSERT_FALSE(b.teams.IsNull());
    EXPECT_EQ(Items(b.teams), Items(a.teams));
    ASSERT_FALSE(b.allies.IsNull());
    EXPECT_EQ(b.allies->Items(), a.allies->Items());
    ASSERT_NE(b.guild, nullptr);
    EXPECT_EQ(b.guild->tag, a.guild->tag);
    ASSERT_FALSE(b.guild->ranks.IsNull());
    ASSERT_EQ(b.guild->ranks.Count(), 1);
    EXPECT_EQ(b.guild->ranks->Items()[0].level, 1);
    EXPECT_EQ(b.Hp(), a.Hp());
}

TEST_F(GeneratedBinders, AClassWithEveryMemberKindRoundTripsThroughTheBinderSerializer) {
    const Net::Ref<Player> sent = MakePlayer();
    SegmentRef segment = NetConvertFast2::SerializeObject(sent);
    ASSERT_GT(segment->Count, 0);
    const Net::System::Bytes bytes = segment->ToArray(true);
    const Net::Ref<Player> back =
        NetConvertFast2::DeserializeObject<Net::Ref<Player>>(BufferPool::NewSegment(bytes, 0, bytes.Length()));
    ASSERT_NE(back, nullptr);
    ExpectSamePlayer(*sent, *back);

    // Boxed, as a call parameter: the id travels in front.
    Net::ObjectArray pars = Net::ObjectArray::New(1);
    pars[0] = Net::Value::From(sent);
    Net::Share::RPCModel model(1, Net::String("Join"), std::move(pars));
    const Net::System::Bytes payload = NetConvertFast2::SerializeModel(model);
    ASSERT_GT(payload.Length(), 0);
    const Net::Share::FuncData data =
        NetConvertFast2::DeserializeModel(BufferPool::NewSegment(payload, 0, payload.Length()));
    ASSERT_FALSE(data.error);
    ASSERT_EQ(data.pars.Length(), 1);
    // The boxed parameter has to unpack to the same class type it was packed from, and must equal
    // the original just as the direct round trip does.
    ExpectSamePlayer(*sent, *data.pars[0].To<Net::Ref<Player>>());
}

TEST_F(GeneratedBinders, AFreshReadZeroesAbsentMembersAndReadIntoMerges) {
    auto empty = std::make_shared<Player>();  // hp 100 by its constructor
    empty->SetHp(0);
    const Bytes bytes = Written<Binding::FixturePlayerBind>(empty);
    // With Hp at 0 no member is present, not even stats, whose zero test finds all its own members
    // absent. Only the two mask bytes remain.
    EXPECT_EQ(bytes, (Bytes{0x00, 0x00}));
    // ReadS resets absent members after constructing the player; without that reset the
    // constructor's 100 would show here instead of 0.
    EXPECT_EQ(ReadBack<Binding::FixturePlayerBind>(bytes)->Hp(), 0);  // a 0 that was sent arrives as 0

    Net::Ref<Player> into = MakePlayer();
    SegmentRef segment = Over(bytes);
    // The same two zero bytes read with ReadInto change nothing, because a clear bit there means
    // "keep the receiver's value".
    Binding::FixturePlayerBind::ReadInto(into, *segment);
    EXPECT_EQ(into->Hp(), 42);
    EXPECT_EQ(into->name, Net::String("ann"));

    // The extension pair: members the record leaves out keep the receiver's values.
    Stats base = MakeStats(9, 1, 2, 3, "keep", {}, Vector3(1, 1, 1));
    SegmentRef one = BindingExtension::SerializeObject(MakeStats(5, 0, 0, 0, nullptr, {}, {}));
    // One mask byte and one byte for level 5. Writing leaves the position at the end, so it must
    // go back to 0 before the read.
    EXPECT_EQ(one->Position, 2);
    one->Position = 0;
    // The read works on a copy of base. isPush defaults to true and hands the segment over with
    // the call, so it is not used again afterwards.
    const Stats merged = BindingExtension::DeserializeObject(base, one);
    EXPECT_EQ(merged.level, 5);
    EXPECT_EQ(merged.title, Net::String("keep"));
    EXPECT_EQ(merged.home.x, 1);
}

TEST_F(GeneratedBinders, BadRecordsAndNullValuesAreErrors) {
    SegmentRef segment = BufferPool::Take();
    EXPECT_THROW(Binding::FixturePlayerBind::WriteS(nullptr, *segment), Net::NullReferenceException);
    // The null check comes before the mask bytes are reserved, so a refused value leaves the
    // stream where it was.
    EXPECT_EQ(segment->Position, 0);  // nothing written
    Net::Array<Net::Ref<Player>> holes = Net::Array<Net::Ref<Player>>::New(1);
    EXPECT_THROW(Binding::FixturePlayerArrayBind::WriteS(holes, *segment), Net::NullReferenceException);
    BufferPool::Push(segment);

    Bytes whole = Written<Binding::FixturePlayerBind>(MakePlayer());
    // Length 1 stops inside the two-byte mask, the others stop among the members. Since every
    // member is present, even the last byte is needed, and each shortened record must throw
    // instead of returning a partly filled player.
    for (size_t cut : {size_t(1), whole.size() / 2, whole.size() - 1}) {
        const Bytes shorter(whole.begin(), whole.begin() + ptrdiff_t(cut));
        SegmentRef s = Over(shorter);
        EXPECT_THROW(Binding::FixturePlayerBind::ReadS(*s), Net::Exception) << cut;
    }
    // A dictionary claiming more entries than the bytes hold, and a duplicate key.
    EXPECT_THROW(ReadBack<Binding::Dictionary_SystemString_NetVector3Bind_Bind>(Bytes{0x7F, 0x00, 0x00}),
                 Net::Exception);
    // The count 2 is followed by two entries of three bytes each: length 1, 'a', and an empty
    // vector mask. The count therefore fits the data, and it is the second Add of the same key
    // that throws.
    EXPECT_THROW(
        ReadBack<Binding::Dictionary_SystemString_NetVector3Bind_Bind>(Bytes{0x02, 0x01, 'a', 0x00, 0x01, 'a', 0x00}),
        Net::ArgumentException);
}

}  // namespace
