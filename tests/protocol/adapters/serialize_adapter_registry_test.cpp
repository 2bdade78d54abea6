// The registry of serializer adapters that a name from the wire may create: the framework's four by their exact
// names, the application's own, and everything else refused without growing any table.

#include "protocol/adapters/serialize_adapter_registry.h"

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "containers/exception.h"
#include "protocol/adapters/serialize_adapters.h"
#include "runtime/assembly_helper.h"
#include "serialization/binding/binding_type.h"
#include "tests/protocol/log_capture.h"

namespace {

using Net::Adapter::SerializeAdapterRegistry;
using Net::Helper::AssemblyHelper;
using Net::Share::ISerializeAdapter;

// An application's adapter: the framework's binder adapter under another class.
class GameAdapter final : public SerializeAdapter3 {};
class UnregisteredAdapter final : public SerializeAdapter3 {};

std::string MissLine(const std::string& name) {
    return "找不到类型:" + name + ", 类型太复杂时需要使用 AssemblyHelper.AddFindType(type) 标记后面要查找的类";
}

TEST(SerializeAdapterRegistry, FindsTheFrameworkAdaptersByTheirExactNames) {
    struct Case {
        const char* name;
        const std::type_info& type;
    };
    const std::vector<Case> cases = {
        {"Net.Adapter.SerializeAdapter", typeid(Net::Adapter::SerializeAdapter)},
        {"SerializeAdapter2", typeid(SerializeAdapter2)},
        {"SerializeFastAdapter", typeid(SerializeFastAdapter)},
        {"SerializeAdapter3", typeid(SerializeAdapter3)},
    };
    for (const Case& c : cases) {
        Net::Testing::LogCapture log;
        const std::shared_ptr<ISerializeAdapter> a = SerializeAdapterRegistry::Create(c.name);
        ASSERT_NE(a, nullptr) << c.name;
        const ISerializeAdapter& object = *a;
        EXPECT_EQ(typeid(object), c.type) << c.name;
        EXPECT_NE(a, SerializeAdapterRegistry::Create(c.name)) << "a fresh instance each time: " << c.name;
        EXPECT_EQ(SerializeAdapterRegistry::NameOf(*a), c.name);
        EXPECT_TRUE(SerializeAdapterRegistry::Contains(c.name));
        EXPECT_TRUE(log.Errors().empty()) << c.name;
    }
}

TEST(SerializeAdapterRegistry, RefusesEveryOtherNameAndRemembersNoMiss) {
    Net::Serialize::RegisterBinders();  // so that reflection knows the model's types and the binder classes
    const std::vector<std::string> names = {
        "",
        "SerializeAdapter",                            // the first one without its namespace
        "Net.Adapter.SerializeAdapter2",               // a namespace the other three do not have
        "net.adapter.serializeadapter",                // case matters
        "SerializeAdapter3 ",                          // so does white space
        "Net.Adapter.SerializeAdapter, TarnwellCore",  // no assembly-qualified form
        "Net.Component.SerializeAdapter",              // the engine component, not an adapter
        "System.Int32",                                // a data type
        "Net.Share.OperationList",                     // a registered struct
        "Binding.BindingType",                         // a class that reflection creates by name
        "Binding.SystemInt32Bind",                     // a binder
        std::string("SerializeAdapter3\0x", 19),       // an embedded zero byte
        std::string(70000, 'A'),                       // as long as a record may carry
    };
    const auto notTypes = AssemblyHelper::NotTypes();
    const auto typeDict = AssemblyHelper::TypeDict();
    for (const std::string& name : names) {
        Net::Testing::LogCapture log;
        EXPECT_EQ(SerializeAdapterRegistry::Create(name), nullptr) << name.substr(0, 40);
        EXPECT_FALSE(SerializeAdapterRegistry::Contains(name));
        EXPECT_EQ(log.Errors(), std::vector<std::string>{MissLine(name)}) << name.substr(0, 40);
    }
    // A second round of the same misses, as a peer repeating them would send.
    for (const std::string& name : names) {
        Net::Testing::LogCapture log;
        EXPECT_EQ(SerializeAdapterRegistry::Create(name), nullptr);
    }
    EXPECT_EQ(AssemblyHelper::NotTypes(), notTypes);
    EXPECT_EQ(AssemblyHelper::TypeDict(), typeDict);
}

TEST(SerializeAdapterRegistry, ApplicationAdaptersRegisterOnceByNameAndClass) {
    SerializeAdapterRegistry::Register<GameAdapter>("MyGame.GameAdapter");
    const std::shared_ptr<ISerializeAdapter> a = SerializeAdapterRegistry::Create("MyGame.GameAdapter");
    ASSERT_NE(a, nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<GameAdapter>(a), nullptr);
    EXPECT_EQ(SerializeAdapterRegistry::NameOf(*a), "MyGame.GameAdapter");

    // Refused registrations change nothing.
    EXPECT_THROW(SerializeAdapterRegistry::Register<GameAdapter>("MyGame.Again"), Net::ArgumentException);
    EXPECT_THROW(SerializeAdapterRegistry::Register<UnregisteredAdapter>("MyGame.GameAdapter"), Net::ArgumentException);
    EXPECT_THROW(SerializeAdapterRegistry::Register<UnregisteredAdapter>("SerializeAdapter3"), Net::ArgumentException);
    EXPECT_THROW(SerializeAdapterRegistry::Register<UnregisteredAdapter>(""), Net::ArgumentException);
    EXPECT_THROW(SerializeAdapterRegistry::Register("MyGame.Null", typeid(UnregisteredAdapter), nullptr),
                 Net::ArgumentNullException);
    {
        Net::Testing::LogCapture log;
        EXPECT_FALSE(SerializeAdapterRegistry::Contains("MyGame.Again"));
        EXPECT_EQ(SerializeAdapterRegistry::Create("MyGame.Null"), nullptr);
    }
    EXPECT_EQ(SerializeAdapterRegistry::NameOf(UnregisteredAdapter()), "");
    EXPECT_EQ(SerializeAdapterRegistry::NameOf(SerializeAdapter3()), "SerializeAdapter3");
    EXPECT_NE(std::dynamic_pointer_cast<GameAdapter>(SerializeAdapterRegistry::Create("MyGame.GameAdapter")), nullptr);
}

}  // namespace
