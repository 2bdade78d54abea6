// The model's types as the reflection layer sees them after RegisterModelTypes.

#include "serialization/model/model_types.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/math_types.h"
#include "runtime/reflection/reflection.h"
#include "serialization/model/color.h"
#include "serialization/model/operation.h"
#include "serialization/model/rect.h"

namespace {

using Net::Reflection::TypeFlag;
using Net::Reflection::TypeOf;
using Net::Reflection::TypeRegistry;

class ModelTypes : public ::testing::Test {
protected:
    // Runs once for the suite, and every test below reads the same shared registry.
    static void SetUpTestSuite() {
        Net::RegisterModelTypes();
        Net::RegisterModelTypes();  // a second call changes nothing
    }

    // Collects a type's member names in the order the registry holds them, optionally leaving out
    // the non-public ones. An unknown type gives an empty list and a recorded failure.
    static std::vector<std::string> Members(const char* fullName, bool publicOnly = false) {
        const Net::Reflection::TypeInfo* t = TypeRegistry::Instance().Find(fullName);
        // EXPECT rather than ASSERT: the fatal macros return without a value and so cannot be used
        // in a function that returns a vector. The null check further down keeps the loop from
        // using the missing type.
        EXPECT_NE(t, nullptr) << fullName;
        std::vector<std::string> names;
        if (t == nullptr) return names;
        for (const auto& m : t->members) {
            if (!publicOnly || m.is_public) names.push_back(m.name);
        }
        return names;
    }
};

using Names = std::vector<std::string>;

TEST_F(ModelTypes, FullNamesAndMembersInDeclarationOrder) {
    EXPECT_EQ(Members("Net.Vector2"), (Names{"x", "y"}));
    EXPECT_EQ(Members("Net.Vector3"), (Names{"x", "y", "z"}));
    EXPECT_EQ(Members("Net.Vector4"), (Names{"x", "y", "z", "w"}));
    // Properties are listed after the stored fields, so eulerAngles follows w.
    EXPECT_EQ(Members("Net.Quaternion"), (Names{"x", "y", "z", "w", "eulerAngles"}));
    // Only the public names are compared, as the full list begins with the private m_ fields.
    EXPECT_EQ(Members("Net.Rect", true), (Names{"x", "y", "width", "height", "position", "center", "min", "max", "size",
                                                "xMin", "yMin", "xMax", "yMax"}));
    EXPECT_EQ(Members("Net.Rect").front(), "m_XMin");
    EXPECT_EQ(Members("Net.Color"), (Names{"r", "g", "b", "a", "hex"}));
    EXPECT_EQ(Members("Net.Color32"), (Names{"r", "g", "b", "a", "hex"}));
    // Order matters here: the checks on op.members below use position at index 4 and buffer at
    // index 13.
    EXPECT_EQ(Members("Net.Share.Operation"),
              (Names{"cmd", "cmd1", "cmd2", "name", "position", "rotation", "direction", "identity", "uid", "index",
                     "index1", "index2", "index3", "buffer", "name1", "name2"}));
    EXPECT_EQ(Members("Net.Share.OperationList"), (Names{"frame", "operations"}));
    EXPECT_EQ(Members("Engine.Rect"), (Names{"x", "y", "width", "height"}));
    EXPECT_EQ(Members("Engine.Color32"), (Names{"r", "g", "b", "a"}));
    EXPECT_EQ(Members("Engine.RectInt"), (Names{"x", "y", "width", "height"}));
    for (const char* name : {"Engine.Vector2", "Engine.Vector3", "Engine.Vector4", "Engine.Vector2Int",
                             "Engine.Vector3Int", "Engine.Quaternion", "Engine.Color"}) {
        // These types are only checked for being present; their members are not compared.
        EXPECT_NE(TypeRegistry::Instance().Find("Engine", name), nullptr) << name;
    }

    const auto& op = TypeOf<Net::Share::Operation>();
    EXPECT_EQ(op.full_name, "Net.Share.Operation");
    EXPECT_TRUE(op.Is(TypeFlag::ValueType) && op.Is(TypeFlag::DataType));
    // Compares addresses, not names: a member's declared type must point at the one TypeInfo that
    // TypeOf returns.
    EXPECT_EQ(op.members[4].declared, &TypeOf<Net::Vector3>());
    EXPECT_EQ(op.members[13].declared->full_name, "System.Byte[]");
    EXPECT_EQ(TypeOf<Net::Array<Net::Share::Operation>>().full_name, "Net.Share.Operation[]");
    EXPECT_EQ(TypeRegistry::Instance().FindDataType("Net.Vector3"), &TypeOf<Net::Vector3>());
}

TEST_F(ModelTypes, RegistryEqualityIsExact) {
    // Net.Vector3 == tolerates 0.03, but the registry's equality (presence tests, deep copy) is Equals.
    const Net::Value zero = Net::Value::From(Net::Vector3());
    const Net::Value near = Net::Value::From(Net::Vector3(0.1f, 0, 0));
    EXPECT_FALSE(zero.Equals(near));
    // Exact means by value and not by bits, so -0 still equals 0.
    EXPECT_TRUE(zero.Equals(Net::Value::From(Net::Vector3(-0.0f, 0, 0))));
    EXPECT_FALSE(Net::Value::From(Engine::Vector3()).Equals(Net::Value::From(Engine::Vector3(1e-6f, 0, 0))));
    // A boxed value hashes as the type itself does, so boxed and plain values agree.
    EXPECT_EQ(Net::Value::From(Net::Vector3(1, 2, 3)).GetHashCode(), Net::Vector3(1, 2, 3).GetHashCode());
    // hex takes no part in a colour's equality.
    Net::Color marked(1, 0, 0, 1);
    marked.hex = "00FF00";
    EXPECT_TRUE(Net::Value::From(marked).Equals(Net::Value::From(Net::Color(1, 0, 0, 1))));
}

TEST_F(ModelTypes, MembersReadAndWriteThroughTheRegistry) {
    Net::Share::Operation op(109, 7, Net::Vector3(1, 2, 3), Net::Quaternion(0, 0, 0, 1));
    const auto& type = TypeOf<Net::Share::Operation>();
    const Net::Value boxed = Net::Value::From(op);
    EXPECT_TRUE(type.FindMember("position")->GetValue(boxed).To<Net::Vector3>().Equals(Net::Vector3(1, 2, 3)));
    // Writes into the boxed object itself. The const covers the handle only, so the next read
    // through the same box sees 42.
    type.FindMember("identity")->SetValue(boxed, Net::Value(42));
    EXPECT_EQ(boxed.To<Net::Share::Operation>().identity, 42);

    const auto& rect = TypeOf<Net::Rect>();
    const Net::Value r = Net::Value::From(Net::Rect(0, 0, 10, 10));
    // Setting xMin moves the left edge and keeps the right one at 10, so the width becomes 10 - 2
    // = 8.
    rect.FindMember("xMin")->SetValue(r, Net::Value(2.0f));
    EXPECT_EQ(r.To<Net::Rect>().width(), 8.0f);
    // cpp_get holds the whole call with its parentheses, while cpp_set holds the bare method name,
    // to which an argument still has to be added.
    EXPECT_EQ(rect.FindMember("x")->cpp_get, "x()");
    EXPECT_EQ(rect.FindMember("xMin")->cpp_set, "SetXMin");
    EXPECT_FALSE(rect.FindMember("m_Width")->is_public);

    const auto& q = TypeOf<Net::Quaternion>();
    const Net::Value rotation = Net::Value::From(Net::Quaternion::identity());
    // The property takes degrees and its setter rewrites the stored quaternion: 90 degrees about Y
    // gives y = sin(45 degrees), about 0.7071.
    q.FindMember("eulerAngles")->SetValue(rotation, Net::Value::From(Net::Vector3(0, 90, 0)));
    EXPECT_NEAR(rotation.To<Net::Quaternion>().y, 0.70710678f, 1e-6f);
}

}  // namespace
