// Operation constructors' field use, OperationList, and the transfer and traffic records.

#include "serialization/model/operation.h"

#include <gtest/gtest.h>

#include "serialization/model/big_data.h"
#include "serialization/model/dataflow.h"
#include "serialization/model/net_cmd.h"
#include "serialization/model/revd_data_buffer.h"
#include "serialization/model/rt_progress.h"
#include "serialization/model/share_records.h"

namespace {

using Net::ByteArray;
using Net::Quaternion;
using Net::String;
using Net::Vector3;
using Net::Share::Operation;
using Net::Share::OperationList;

// Which fields a constructor set; every other field must be zero or null.
enum Field : uint32_t {
    // Each value is a separate bit, so a set of fields is built with |: kName | kIndex is 1 + 32 =
    // 33.
    kName = 1,
    kPosition = 2,
    kRotation = 4,
    kDirection = 8,
    kIdentity = 16,
    kIndex = 32,
    kBuffer = 64,
    kName1 = 128,
};

// The components of the two vectors all differ, so a constructor that mixes up position and
// direction is caught. kRot has length 1, as 0.36 + 0.64 = 1.
const Vector3 kPos(1, 2, 3), kDir(4, 5, 6);
const Quaternion kRot(0, 0.6f, 0, 0.8f);

// Expects the fixed sample values the table below passes in: command 109, name "n", identity 7 and
// index 9. A field whose bit is missing from the mask must still hold its default, so a
// constructor that writes too much fails as surely as one that writes too little.
void ExpectFields(const Operation& op, uint32_t fields, const ByteArray& buffer) {
    EXPECT_EQ(op.cmd, 109);
    EXPECT_EQ(op.name.IsNull(), (fields & kName) == 0);
    // The text is read only when a name is expected, because otherwise the name should be null.
    if (fields & kName) {
        EXPECT_EQ(op.name.str(), "n");
    }
    EXPECT_TRUE(op.position.Equals((fields & kPosition) ? kPos : Vector3()));
    EXPECT_TRUE(op.rotation.Equals((fields & kRotation) ? kRot : Quaternion()));
    EXPECT_TRUE(op.direction.Equals((fields & kDirection) ? kDir : Vector3()));
    EXPECT_EQ(op.identity, (fields & kIdentity) ? 7 : 0);
    EXPECT_EQ(op.index, (fields & kIndex) ? 9 : 0);
    // Equality with the sample bytes and the null test are checked separately, so a buffer that is
    // neither the sample nor null fails in both cases.
    EXPECT_EQ(op.buffer == buffer, (fields & kBuffer) != 0);
    EXPECT_EQ(op.buffer.IsNull(), (fields & kBuffer) == 0);
    // For name1 only its presence is checked, not the text "m" that was passed.
    EXPECT_EQ(op.name1.IsNull(), (fields & kName1) == 0);
    // Never set by a constructor.
    EXPECT_EQ(op.cmd1, 0);
    EXPECT_EQ(op.cmd2, 0);
    EXPECT_EQ(op.uid, 0);
    EXPECT_EQ(op.index1, 0);
    EXPECT_EQ(op.index2, 0);
    EXPECT_EQ(op.index3, 0);
    EXPECT_TRUE(op.name2.IsNull());
}

TEST(Operation, ConstructorsSetOnlyTheirFields) {
    const ByteArray buffer{1, 2, 3};
    // Each row pairs a constructor call with the mask of fields it should fill. The forms with a
    // localScale store it in direction, which is why those rows pass kDir last and expect
    // kDirection.
    const struct {
        const char* form;
        Operation op;
        uint32_t fields;
    } cases[] = {
        {"(cmd)", Operation(109), 0},
        {"(cmd, buffer)", Operation(109, buffer), kBuffer},
        {"(cmd, identity)", Operation(109, 7), kIdentity},
        {"(cmd, name)", Operation(109, String("n")), kName},
        {"(cmd, name, name1)", Operation(109, "n", "m"), kName | kName1},
        {"(cmd, name, direction)", Operation(109, "n", kDir), kName | kDirection},
        {"(cmd, identity, direction)", Operation(109, 7, kDir), kIdentity | kDirection},
        {"(cmd, name, index)", Operation(109, "n", 9), kName | kIndex},
        {"(cmd, name, position, rotation)", Operation(109, "n", kPos, kRot), kName | kPosition | kRotation},
        {"(cmd, identity, position, rotation)", Operation(109, 7, kPos, kRot), kIdentity | kPosition | kRotation},
        {"(cmd, name, direction, position, rotation)", Operation(109, "n", kDir, kPos, kRot),
         kName | kDirection | kPosition | kRotation},
        {"(cmd, identity, direction, position, rotation)", Operation(109, 7, kDir, kPos, kRot),
         kIdentity | kDirection | kPosition | kRotation},
        {"(cmd, name, position, rotation, localScale)", Operation(109, "n", kPos, kRot, kDir),
         kName | kPosition | kRotation | kDirection},
        {"(cmd, identity, position, rotation, localScale)", Operation(109, 7, kPos, kRot, kDir),
         kIdentity | kPosition | kRotation | kDirection},
    };
    for (const auto& c : cases) {
        // The checks sit in a shared helper, so without this trace a failure would not tell which
        // constructor form it belongs to.
        SCOPED_TRACE(c.form);
        ExpectFields(c.op, c.fields, buffer);
    }
}

TEST(Operation, EqualityAndText) {
    Operation a(109, 7, kPos, kRot, kDir), b = a;
    EXPECT_TRUE(a == b);
    // Field by field with each field's own Equals: the vectors exactly.
    b.position.x += 0.01f;
    // b is set back to a after each change, so a single differing field decides each comparison.
    EXPECT_FALSE(a == b);
    b = a;
    b.uid = 3;
    EXPECT_FALSE(a == b);
    b = a;
    // a has a null buffer here, so this compares null with one byte.
    b.buffer = ByteArray{1};
    EXPECT_FALSE(a == b);

    // The text is command, name, position, rotation and direction joined by colons, with one
    // decimal for each component.
    EXPECT_EQ(Operation(109, "cube", kPos, kRot).ToString(),
              "109:cube:(1.0, 2.0, 3.0):(0.0, 0.6, 0.0, 0.8):(0.0, 0.0, 0.0)");
    // A null name leaves nothing between its two colons, and an unset rotation is all zeros, not
    // the identity with w = 1.
    EXPECT_EQ(Operation(1).ToString(), "1::(0.0, 0.0, 0.0):(0.0, 0.0, 0.0, 0.0):(0.0, 0.0, 0.0)");
}

TEST(OperationList, Constructors) {
    const Net::Array<Operation> ops{Operation(1), Operation(2)};
    // Without a frame argument the frame number stays 0.
    const OperationList fromOps(ops);
    EXPECT_EQ(fromOps.frame, 0u);
    EXPECT_TRUE(fromOps.operations == ops);
    // With only a frame the operations stay null, not an empty array, and ToString below must cope
    // with that by printing nothing after "opers:".
    const OperationList fromFrame(5);
    EXPECT_EQ(fromFrame.frame, 5u);
    EXPECT_TRUE(fromFrame.operations.IsNull());
    const OperationList both(7, ops);
    EXPECT_EQ(both.frame, 7u);
    EXPECT_EQ(both.operations.Length(), 2);
    EXPECT_EQ(fromFrame.ToString(), "frame:5 - opers:");
}

TEST(TransferRecords, FieldsAndTexts) {
    // The form without a name leaves it null; the next one sets it.
    const Net::Share::RTProgress datagram(50, Net::Share::RTState::Download);
    EXPECT_TRUE(datagram.name.IsNull());
    EXPECT_EQ(datagram.progress, 50.0f);
    const Net::Share::RTProgress file("a.txt", 100, Net::Share::RTState::Complete);
    EXPECT_EQ(file.name.str(), "a.txt");
    // The numeric values of the states are pinned here, so reordering the enumerators breaks this
    // test.
    EXPECT_EQ(static_cast<int32_t>(file.state), 3);
    EXPECT_EQ(static_cast<int32_t>(Net::Share::RTState::Retransmission), 4);

    Net::Share::Dataflow flow;
    EXPECT_EQ(flow.FPSToString(), "");  // null on the client
    // An array of length 0 is a different state from null but must give the same empty text.
    flow.FPSArray = Net::Array<Net::Share::FPSEntity>::New(0);
    EXPECT_EQ(flow.FPSToString(), "");
    // Each entry is written as FPS, its first number, a colon, its second number and a space, so
    // the text ends in a space too.
    flow.FPSArray = Net::Array<Net::Share::FPSEntity>{{1, 60}, {2, 58}};
    EXPECT_EQ(flow.FPSToString(), "FPS1:60 FPS2:58 ");

    const Net::Share::BigData empty;
    EXPECT_EQ(empty.Id, 0);
    EXPECT_TRUE(empty.Name.IsNull());
    EXPECT_EQ(empty.Stream, nullptr);
    // Two calls in a row must give different ids; the values themselves are not fixed.
    const int32_t first = Net::Share::BigData::NewId();
    EXPECT_NE(Net::Share::BigData::NewId(), first);
}

TEST(ShareRecords, SmallRecords) {
    // A raw SendBuffer below command 5 becomes OtherCmd; 5 and above stay.
    EXPECT_EQ(Net::Share::SendBuffer(3, Net::System::Bytes::Allocate(2)).cmd, Net::Share::NetCmd::OtherCmd);
    // 5 is the first command that is kept as given.
    EXPECT_EQ(Net::Share::SendBuffer(5, Net::System::Bytes::Allocate(2)).cmd, 5);
    EXPECT_FALSE(Net::Share::SendBuffer(5, Net::System::Bytes::Allocate(2)).kernel);
    // The form that takes a function name sets kernel and keeps a command below 5, where the raw
    // form would replace it.
    EXPECT_TRUE(Net::Share::SendBuffer(3, "F", Net::ObjectArray()).kernel);
    EXPECT_EQ(Net::Share::SendBuffer(3, "F", Net::ObjectArray()).cmd, 3);

    // The command name comes from the table position in byte 7; a short buffer names none.
    Net::System::Bytes frame = Net::System::Bytes::Allocate(8);
    frame[7] = 18;  // position 18 is OperationSync, since 16 is not assigned
    EXPECT_EQ(Net::Share::SendDataBuffer(nullptr, frame, true).ToString(),
              " - buffer:8 - reliable:True - cmd:OperationSync");
    // Position 200 names no command, so the text ends after "cmd:". The call below also leaves out
    // the last argument, which then counts as not reliable.
    frame[7] = 200;
    EXPECT_EQ(Net::Share::SendDataBuffer(nullptr, frame).ToString(), " - buffer:8 - reliable:False - cmd:");
    EXPECT_EQ(Net::Share::SendDataBuffer(nullptr, Net::System::Bytes::Allocate(3)).ToString(),
              " - buffer:3 - reliable:False - cmd:");

    // With no client and no buffer the text must still come out, with a length of 0.
    EXPECT_EQ(Net::Share::RevdDataBuffer().ToString(), " - buffer:0 - reliable:False");

    // The constructor argument goes to frameLen and is not an entry: the count is 1 after the
    // adds.
    Net::Share::FrameList list(12);
    EXPECT_EQ(list.frameLen, 12);
    list.Add(3);
    // Adding the same key again is accepted and leaves one entry, so the count stays at 1.
    list.Add(3);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_TRUE(list.ContainsKey(3));
    EXPECT_TRUE(Net::Share::Constituency("east", "10.0.0.1", 9000).status.IsNull());
    // In this form the second argument is the online count; the form above takes an address and a
    // port and leaves status null.
    EXPECT_EQ(Net::Share::Constituency("east", 5, "busy").online, 5);

    // RevdAck's time lies the given seconds after now.
    const Net::Share::RevdAck soon(10), now(0);
    // Ten seconds are 100,000,000 ticks of 100 ns. The two objects read the clock one after the
    // other, so the difference can fall slightly short of that; the bounds allow 0.1 second either
    // way.
    const int64_t delta = soon.time.Ticks() - now.time.Ticks();
    EXPECT_GE(delta, 99000000);
    EXPECT_LE(delta, 101000000);
    EXPECT_TRUE(Net::Share::NetSystem::CreateScene);
}

}  // namespace
