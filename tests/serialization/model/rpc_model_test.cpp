// NetCmd, RPCModel and FuncData: constructors' field use, the Buffer rules, equality and hash, text forms and the
// typed parameter cursors.

#include "serialization/model/rpc_model.h"

#include <functional>

#include <gtest/gtest.h>

#include "containers/exception.h"
#include "containers/my_dictionary.h"
#include "serialization/model/func_data.h"
#include "serialization/model/net_cmd.h"

namespace {

using Net::ObjectArray;
using Net::String;
using Net::Value;
using Net::Share::FuncData;
using Net::Share::NetCmd;
using Net::Share::RPCModel;
using Net::System::Bytes;

// Each call allocates a new array. Bytes compares by array identity rather than by content, so two
// calls with the same values give arrays that are not equal; a test that checks for the same array
// has to keep the one handle.
Bytes BytesOf(std::initializer_list<uint8_t> values) {
    const std::vector<uint8_t> v(values);
    return Bytes::CopyOf(v);
}

// Extends the command list by inheritance: the constants of NetCmd stay reachable through Command,
// while 109 has no entry in NetCmd::Table and so stands for a command without a name.
struct Command : NetCmd {
    static constexpr uint8_t Transform = 109;
};

TEST(NetCmd, TableInDeclarationOrder) {
    EXPECT_EQ(NetCmd::Table.size(), 37u);
    uint8_t expected = 0;
    for (const auto& e : NetCmd::Table) {
        // The counter steps over 16 before comparing, so after 15 the next entry must be 17. The
        // values 0 to 37 without 16 make the 37 entries, which is why the highest value equals the
        // table size.
        if (expected == 16) ++expected;  // not assigned
        EXPECT_EQ(e.value, expected) << e.name;
        ++expected;
    }
    EXPECT_EQ(NetCmd::NameOf(0), "EntityRpc");
    EXPECT_EQ(NetCmd::NameOf(NetCmd::OperationSync), "OperationSync");
    EXPECT_EQ(NetCmd::NameOf(37), "ServerFull");
    // A value missing from the table gives an empty name rather than an error, both for the gap at
    // 16 and for 109, which lies beyond the last entry.
    EXPECT_EQ(NetCmd::NameOf(16), "");
    EXPECT_EQ(NetCmd::NameOf(Command::Transform), "");
    EXPECT_EQ(Command::OtherCmd, 12);
}

TEST(RPCModel, ConstructorsSetTheirFields) {
    // One array and one parameter list serve every case, so the comparison with b below proves
    // that a constructor keeps the array it was given and does not copy it.
    const Bytes b = BytesOf({1, 2, 3});
    const ObjectArray pars{Value(1), Value("x")};
    // One row per constructor or factory. When hasBuffer or hasPars is false, the field must be
    // null and not merely different from the shared value.
    struct Expect {
        const char* form;
        RPCModel m;
        bool kernel, serialize;
        bool hasBuffer;
        int32_t index, count;
        const char* func;  // nullptr: null
        uint16_t hash;
        bool hasPars;
    };
    // count comes from the buffer's length, 3, unless a size is passed, as in the row with index 1
    // and size 2. The explicit uint16_t{9} selects the hash overload. CallHash with hash 0 still
    // leaves func null, so a call by hash differs from a call by name even at zero.
    const Expect cases[] = {
        {"(cmd, buffer)", RPCModel(5, b), false, false, true, 0, 3, nullptr, 0, false},
        {"(cmd, func, pars)", RPCModel(5, String("F"), pars), true, true, false, 0, 0, "F", 0, true},
        {"(cmd, hash, pars)", RPCModel(5, uint16_t{9}, pars), true, true, false, 0, 0, nullptr, 9, true},
        {"(cmd, buffer, kernel)", RPCModel(5, b, true), true, false, true, 0, 3, nullptr, 0, false},
        {"(cmd, kernel, buffer, index, size)", RPCModel(5, true, b, 1, 2), true, false, true, 1, 2, nullptr, 0, false},
        {"(cmd, buffer, kernel, serialize)", RPCModel(5, b, false, true), false, true, true, 0, 3, nullptr, 0, false},
        {"(cmd, buffer, kernel, serialize, hash)", RPCModel(5, b, true, false, 7), true, false, true, 0, 3, nullptr, 7,
         false},
        {"(cmd, func, pars, kernel, serialize)", RPCModel(5, String("G"), pars, false, true), false, true, false, 0, 0,
         "G", 0, true},
        {"(cmd, func, pars, kernel, serialize, hash)", RPCModel(5, String("H"), pars, true, false, 4), true, false,
         false, 0, 0, "H", 4, true},
        {"Raw", RPCModel::Raw(5, b), false, false, true, 0, 3, nullptr, 0, false},
        {"Call", RPCModel::Call(5, "F", pars), true, true, false, 0, 0, "F", 0, true},
        {"CallHash", RPCModel::CallHash(5, 0, pars), true, true, false, 0, 0, nullptr, 0, true},
        {"Slice", RPCModel::Slice(5, false, b, 2, 1), false, false, true, 2, 1, nullptr, 0, false},
    };
    for (const Expect& c : cases) {
        SCOPED_TRACE(c.form);
        EXPECT_EQ(c.m.cmd, 5);
        EXPECT_EQ(c.m.kernel, c.kernel);
        EXPECT_EQ(c.m.serialize, c.serialize);
        EXPECT_EQ(c.m.buffer == b, c.hasBuffer);
        EXPECT_EQ(c.m.buffer.IsNull(), !c.hasBuffer);
        EXPECT_EQ(c.m.index, c.index);
        EXPECT_EQ(c.m.count, c.count);
        EXPECT_EQ(c.m.func.IsNull(), c.func == nullptr);
        if (c.func != nullptr) {
            EXPECT_EQ(c.m.func.str(), c.func);
        }
        EXPECT_EQ(c.m.methodHash, c.hash);
        EXPECT_EQ(c.m.pars == pars, c.hasPars);
        EXPECT_EQ(c.m.pars.IsNull(), !c.hasPars);
        // No constructor sets these.
        EXPECT_FALSE(c.m.bigData);
        EXPECT_EQ(c.m.parsIndex, 0);
        EXPECT_FALSE(c.m.isFill);
    }
    // A null buffer already fails in construction here, because these forms take no size and need
    // the array's length for count.
    EXPECT_THROW(RPCModel(5, Bytes()), Net::NullReferenceException);
    EXPECT_THROW(RPCModel(5, Bytes(), true, true), Net::NullReferenceException);
}

TEST(RPCModel, BufferCopiesUntilFlushed) {
    // An empty array gives a new empty array, not buffer itself.
    const Bytes empty = Bytes::Allocate(0);
    const RPCModel e(1, empty);
    EXPECT_EQ(e.count, 0);
    const Bytes fromEmpty = e.Buffer();
    EXPECT_EQ(fromEmpty.Length(), 0);
    EXPECT_FALSE(fromEmpty.IsNull());
    EXPECT_FALSE(fromEmpty == empty);

    // A record read in place returns a copy of its slice; after Flush, that same array.
    Bytes frame = Bytes::Allocate(20);
    for (int32_t i = 0; i < 20; ++i)
        frame[i] = static_cast<uint8_t>(i);
    // The slice covers bytes 10 to 13 of the frame. Each frame byte holds its own position, so a
    // copied value shows where it was read from.
    RPCModel m(3, false, frame, 10, 4);
    const Bytes copy = m.Buffer();
    ASSERT_EQ(copy.Length(), 4);
    EXPECT_FALSE(copy == frame);
    EXPECT_EQ(copy[0], 10);
    EXPECT_EQ(copy[3], 13);
    // Flush detaches the record from the shared frame: the four bytes move to an array of its own,
    // index returns to 0 and isFill records that Buffer may now hand out that array without
    // copying.
    m.Flush();
    EXPECT_EQ(m.index, 0);
    EXPECT_EQ(m.count, 4);
    EXPECT_TRUE(m.isFill);
    EXPECT_FALSE(m.buffer == frame);
    EXPECT_TRUE(m.Buffer() == m.buffer);
    frame[10] = 99;  // the frame's storage goes back to the pool and is reused
    EXPECT_EQ(m.Buffer()[0], 10);

    // SetBuffer sets buffer and count and leaves index and isFill.
    RPCModel s(3, false, frame, 6, 2);
    s.SetBuffer(BytesOf({7, 7, 7}));
    EXPECT_EQ(s.count, 3);
    EXPECT_EQ(s.index, 6);
    EXPECT_FALSE(s.isFill);
    EXPECT_THROW(s.SetBuffer(Bytes()), Net::NullReferenceException);

    // A slice outside its buffer is refused rather than read.
    EXPECT_THROW(RPCModel(3, false, frame, 18, 4).Buffer(), Net::ArgumentException);
    // Both ends of the slice are checked: 18 + 4 = 22 passes the 20 bytes of the frame, and -1
    // starts before it. A null buffer gives a different exception type from a bad range.
    EXPECT_THROW(RPCModel(3, false, frame, -1, 4).Buffer(), Net::ArgumentException);
    EXPECT_THROW(RPCModel(3, false, Bytes(), 0, 4).Buffer(), Net::NullReferenceException);
}

TEST(RPCModel, CopyKeepsBytesAndFlagsOnly) {
    // A call record holds no buffer, so its copy has count 0 and the call itself is lost: func,
    // pars and serialize do not come across. Only kernel survives of the two flags that were set.
    const RPCModel call(1, String("Move"), ObjectArray{Value(1)});
    const RPCModel c = call.Copy();
    EXPECT_TRUE(c.func.IsNull());
    EXPECT_TRUE(c.pars.IsNull());
    EXPECT_FALSE(c.serialize);
    EXPECT_TRUE(c.kernel);
    EXPECT_EQ(c.count, 0);

    // The slice starts at 1 and is 3 long, so the copy holds 2, 3, 4 in a new array and its index
    // is rebased to 0. bigData is set on the source to show that it is not carried over.
    RPCModel raw(12, false, BytesOf({1, 2, 3, 4, 5}), 1, 3);
    raw.bigData = true;
    const RPCModel r = raw.Copy();
    EXPECT_FALSE(r.bigData);
    ASSERT_EQ(r.count, 3);
    EXPECT_EQ(r.buffer[0], 2);
    EXPECT_EQ(r.index, 0);
}

// Parameters, the cursor and isFill stay outside equality, so two calls of one method with
// different arguments are equal. Code that uses models as keys depends on this, and the hash must
// leave out the same fields.
TEST(RPCModel, EqualityAndHashCoverEightFields) {
    RPCModel a(1, String("Move"), ObjectArray{Value(1)});
    RPCModel b(1, String("Move"), ObjectArray{Value(2), Value(3)});
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.GetHashCode(), b.GetHashCode());
    b.parsIndex = 2;
    b.isFill = true;
    EXPECT_TRUE(a == b);
    b.bigData = true;
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);

    // The bytes do not count; index, count and func do.
    EXPECT_TRUE(RPCModel(2, BytesOf({1, 2})) == RPCModel(2, BytesOf({9, 9})));
    EXPECT_FALSE(RPCModel(2, BytesOf({1, 2})) == RPCModel(2, BytesOf({1, 2, 3})));
    // A null func and an empty func are different values for equality, although both print as
    // nothing in ToString.
    EXPECT_FALSE(RPCModel(1, String(), ObjectArray()) == RPCModel(1, String(""), ObjectArray()));

    // h = 17, then h x 23 + kernel, cmd, index, count, func (0 for null), methodHash, serialize, bigData.
    EXPECT_EQ(RPCModel(12, BytesOf({1, 2, 3})).GetHashCode(), 1624158208);
    // Traced: 17 gives 392 with kernel 1, 9017 with cmd 1, then 207391, 4769993 and 109709839 for
    // index, count and the null func. Adding hash 7 gives 2523326304, which no longer fits a
    // signed 32-bit number, so the result depends on wrapping arithmetic.
    RPCModel h(1, uint16_t{7}, ObjectArray());
    h.bigData = true;
    EXPECT_EQ(h.GetHashCode(), -895214216);
}

TEST(RPCModel, CountsAsOneKeyPerEqualModel) {
    Net::System::MyDictionary<RPCModel, int32_t> backlog;
    const RPCModel a(1, String("Move"), ObjectArray{Value(1)});
    RPCModel b = RPCModel(1, String("Move"), ObjectArray{Value(2)});
    backlog.Add(a, 1);
    EXPECT_TRUE(backlog.ContainsKey(b));
    EXPECT_FALSE(backlog.TryAdd(b, 2));
    // b was refused by TryAdd and is not stored, so it can be changed here. bigData takes part in
    // equality and hash, which makes b a second key.
    b.bigData = true;
    EXPECT_TRUE(backlog.TryAdd(b, 2));
    EXPECT_EQ(backlog.Count(), 2);
}

TEST(RPCModel, TextForm) {
    EXPECT_EQ(RPCModel(12, BytesOf({1, 2, 3})).ToString(), "指令:OtherCmd 内核:False 方法: 哈希方法:0 数据:3");
    EXPECT_EQ(RPCModel(0, String("Go"), ObjectArray(), true, true, 5).ToString(),
              "指令:EntityRpc 内核:True 方法:Go 哈希方法:5 数据:0");
    // A command without a name leaves the field after its label empty; the number 109 does not
    // appear in the text.
    EXPECT_EQ(RPCModel(109, BytesOf({1})).ToString(), "指令: 内核:False 方法: 哈希方法:0 数据:1");
}

TEST(ParameterCursor, ReadsAndAdvances) {
    RPCModel m(1, String("F"),
               ObjectArray{Value(1), Value(2), Value(3), Value("text"), Value(2.5f), Value(), Value(uint8_t{200}),
                           Value(int64_t{-4}), Value(true), Value(u'z')});
    // Each typed read takes the element at parsIndex and then moves on by one, so the calls must
    // follow the order and types of the parameter list above.
    EXPECT_EQ(m.AsInt(), 1);
    EXPECT_EQ(m.AsInt(), 2);
    EXPECT_EQ(m.AsInt(), 3);
    EXPECT_EQ(m.parsIndex, 3);
    EXPECT_EQ(m.AsString().str(), "text");
    EXPECT_EQ(m.AsFloat(), 2.5f);
    // Obj hands out a null element as it is and still advances; otherwise the next read would meet
    // the same null again.
    EXPECT_TRUE(m.Obj().IsNull());
    EXPECT_EQ(m.AsByte(), 200);
    EXPECT_EQ(m.AsLong(), -4);
    EXPECT_TRUE(m.AsBoolen());
    EXPECT_EQ(m.AsChar(), u'z');
    EXPECT_EQ(m.parsIndex, 10);

    // Past the end, the cursor stays.
    EXPECT_THROW(m.AsInt(), Net::IndexOutOfRangeException);
    EXPECT_EQ(m.parsIndex, 10);

    // A wrongly typed element fails and leaves the cursor; As<T> answers null instead.
    m.parsIndex = 3;
    // Element 3 is the text. The cursor moves only after a successful conversion, so a caller can
    // catch the failure and read the same element as another type.
    EXPECT_THROW(m.AsInt(), Net::InvalidCastException);
    EXPECT_EQ(m.parsIndex, 3);
    m.parsIndex = 0;
    // AsString follows the lenient rule: element 0 is the integer 1, the answer is null, and the
    // cursor advances all the same.
    EXPECT_TRUE(m.AsString().IsNull());
    EXPECT_EQ(m.parsIndex, 1);
    EXPECT_EQ(m.As<Net::Ref<Net::Object>>(), nullptr);

    // A null element read as a value type is a null-reference failure; as text it stays null.
    m.parsIndex = 5;
    EXPECT_THROW(m.AsDouble(), Net::NullReferenceException);
    // The failed AsDouble left the cursor at 5, so this reads the same null element and then moves
    // to 6.
    EXPECT_TRUE(m.To<String>().IsNull());
    EXPECT_EQ(m.parsIndex, 6);

    RPCModel none(1, String("F"), ObjectArray());
    // A null parameter list fails differently from an exhausted one: a null reference here, an
    // index out of range above.
    EXPECT_THROW(none.AsInt(), Net::NullReferenceException);
    EXPECT_EQ(none.parsIndex, 0);
}

TEST(FuncData, IndexerTextAndCursor) {
    FuncData f(String("Attack"), ObjectArray{Value(10), Value(20), Value(30)});
    EXPECT_EQ(f.hash, 0);
    EXPECT_FALSE(f.error);
    EXPECT_EQ(f.AsInt(), 10);
    EXPECT_EQ(f.AsInt(), 20);
    EXPECT_EQ(f.AsInt(), 30);
    EXPECT_EQ(f.parsIndex, 3);
    // The indexer reads by absolute position and leaves the cursor alone, so it can be mixed with
    // the typed reads. It works here although the cursor has already passed the last element.
    EXPECT_EQ(f[0].To<int32_t>(), 10);
    EXPECT_EQ(f.parsIndex, 3);
    EXPECT_THROW((void)f[3], Net::IndexOutOfRangeException);
    EXPECT_EQ(f.ToString(), "Attack:System.Object[]");
    // A null name and a null parameter list both print as nothing, which leaves only the
    // separator.
    EXPECT_EQ(FuncData().ToString(), ":");
}

}  // namespace
