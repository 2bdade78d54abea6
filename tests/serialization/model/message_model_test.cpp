// MessageModel: parameters to JSON texts with their type names and back.

#include "serialization/model/message_model.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "containers/exception.h"
#include "serialization/model/model_types.h"
#include "serialization/model/operation.h"
#include "serialization/model/vector3.h"

namespace {

using Net::ObjectArray;
using Net::String;
using Net::Value;
using Net::Share::MessageModel;
using Net::Share::Parameter;

// A signed 16-bit base and a negative member show that the number keeps its sign on the way
// through.
enum class Team : int16_t { Red = 1, Blue = -2 };

class MessageModels : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite.
    static void SetUpTestSuite() {
        Net::RegisterModelTypes();
        auto& registry = Net::Reflection::TypeRegistry::Instance();
        // The registry is a single shared instance that outlives the suite, so a repeated run in
        // the same process finds the enum already there and must not add it again.
        if (registry.Find("Tests.Team") == nullptr) {
            auto m = registry.Module("MessageModelTests");
            m.Enum<Team>("Tests.Team").Member(Team::Red, "Red").Member(Team::Blue, "Blue");
            // The closed generic and array types that the parameters below carry.
            m.Use<Net::List<int32_t>, Net::Dictionary<String, double>, Net::Array<Net::Vector3>>();
        }
    }
};

TEST_F(MessageModels, ParametersRoundTrip) {
    Net::Share::Operation op(109, 7, Net::Vector3(1, 2, 3), Net::Quaternion(0, 0, 0, 1));
    op.name = "cube";
    auto scores = Net::Dictionary<String, double>::New();
    scores->Add("a", 1.5);
    scores->Add("b", -2);
    // One parameter for each kind of conversion: plain values, a null, structs, collections, an
    // enum and the extremes. The index checks below rely on this order.
    const ObjectArray pars{Value(5),
                           Value("text"),
                           Value(),
                           Value::From(Net::Vector3(0.1f, 2, 3)),
                           Value::From(op),
                           Value::From(Net::List<int32_t>{4, 5}),
                           Value::From(std::nanf("")),
                           Value::From(Team::Blue),
                           Value::From(scores),
                           Value::From(Net::Array<Net::Vector3>{Net::Vector3(1, 0, 0)}),
                           Value::From(uint64_t{18446744073709551615ull}),
                           Value::From(u'é')};
    const MessageModel model(3, "Hit", pars);
    EXPECT_EQ(model.cmd, 3);
    EXPECT_EQ(model.func.str(), "Hit");
    // ASSERT, because a shorter array would make the indexing below run past its end.
    ASSERT_EQ(model.pars.Length(), pars.Length());
    EXPECT_EQ(model.pars[0]->typeName.str(), "System.Int32");
    EXPECT_EQ(model.pars[0]->jsonStr.str(), "5");
    EXPECT_EQ(model.pars[1]->jsonStr.str(), "\"text\"");
    // A null parameter becomes a null pointer, not a Parameter with empty texts, so code that
    // walks pars has to test each entry before using it.
    EXPECT_EQ(model.pars[2], nullptr);
    EXPECT_EQ(model.pars[3]->typeName.str(), "Net.Vector3");
    // JSON has no number for NaN, so it travels as a string and the float type turns it back.
    EXPECT_EQ(model.pars[6]->jsonStr.str(), "\"NaN\"");
    // Enums are written as their number, not as the member name.
    EXPECT_EQ(model.pars[7]->jsonStr.str(), "-2");

    const ObjectArray back = model.GetPars();
    ASSERT_EQ(back.Length(), pars.Length());
    EXPECT_EQ(back[0].To<int32_t>(), 5);
    EXPECT_EQ(back[1].To<std::string>(), "text");
    EXPECT_TRUE(back[2].IsNull());
    // Equals is exact, so the text of 0.1f must carry enough digits to give back the very same
    // float.
    EXPECT_TRUE(back[3].To<Net::Vector3>().Equals(Net::Vector3(0.1f, 2, 3)));
    EXPECT_TRUE(back[4].To<Net::Share::Operation>() == op);
    const auto list = back[5].To<Net::List<int32_t>>();
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list[1], 5);
    EXPECT_TRUE(std::isnan(back[6].To<float>()));
    EXPECT_EQ(back[7].To<Team>(), Team::Blue);
    const auto dict = back[8].To<Net::Dictionary<String, double>>();
    EXPECT_EQ(dict->Count(), 2);
    EXPECT_EQ(back[9].To<Net::Array<Net::Vector3>>()[0].x, 1.0f);
    // 2^64 - 1 needs all 64 bits. Reading it through a double would round it to 2^64, so the
    // digits must be parsed as an integer.
    EXPECT_EQ(back[10].To<uint64_t>(), 18446744073709551615ull);
    EXPECT_EQ(back[11].To<char16_t>(), u'é');

    // A null parameter array stays null and does not turn into an empty one.
    EXPECT_TRUE(MessageModel(1, "F", ObjectArray()).GetPars().IsNull());
}

TEST_F(MessageModels, BadNamesAndTextsAreRefused) {
    MessageModel model(1, "F", ObjectArray{Value(1)});
    // Swaps in a new parameter for the model's only one, so each case reaches GetPars alone and
    // cannot hide behind another.
    const auto refused = [&](const char* typeName, const char* json) {
        model.pars[0] = std::make_shared<Parameter>(typeName, json);
        EXPECT_THROW(model.GetPars(), Net::SerializationException) << typeName << " " << json;
    };
    refused("No.Such.Type", "1");
    refused("System.Object", "{}");  // not a data type
    // Texts are not coerced: a quoted number is no Int32, just as 300 below does not wrap round to
    // fit a byte.
    refused("System.Int32", "\"1\"");
    refused("System.Byte", "300");
    refused("System.Int32", "{");
    // Vector3 is read from an object with named members, so an array of three numbers does not
    // stand in for it.
    refused("Net.Vector3", "[1, 2, 3]");
    // One bad item fails the whole list; no partly filled result comes back.
    refused("System.Collections.Generic.List`1[System.Int32]", "[1, \"x\"]");
    refused("System.Collections.Generic.List`1[System.Int32]",
            (std::string(100, '[') + std::string(100, ']')).c_str());  // nested past the limit

    // Unknown members are ignored; absent ones keep their default.
    model.pars[0] = std::make_shared<Parameter>("Net.Vector3", "{\"y\": 4, \"w\": 9}");
    // x and z are absent and stay 0, y is taken, and w is dropped.
    EXPECT_TRUE(model.GetPars()[0].To<Net::Vector3>().Equals(Net::Vector3(0, 4, 0)));
}

}  // namespace
