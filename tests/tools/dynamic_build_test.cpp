// DynamicBuild: the fixture module's binders generated in memory, compiled into a library in a private folder,
// loaded and registered, then used by the binder serializer; refused once the registry is frozen.

#include <unistd.h>

#include <gtest/gtest.h>

#include "buffers/buffer_pool.h"
#include "runtime/assembly_helper.h"
#include "runtime/reflection/reflection.h"
#include "serialization/net_convert_fast2.h"
#include "tests/tools/fixture/bindgen_fixture.h"
#include "tools/bindgen/fast2_build_method.h"

namespace {

using Fixture::Player;
using Fixture::Stats;
using Net::Reflection::TypeOf;
using Net::Reflection::TypeRegistry;
using Net::Serialize::Fast2BuildMethod;
using Net::Serialize::NetConvertFast2;
using Net::System::BufferPool;

// A compiler setting without a slash is a bare command name, so it is accepted unchecked; only a
// setting that holds a path is tested for being executable.
bool HaveCompiler() {
    const std::string& compiler = Net::Helper::AssemblyHelper::Compiler().compiler;
    return compiler.find('/') == std::string::npos || ::access(compiler.c_str(), X_OK) == 0;
}

TEST(DynamicBuild, TheGeneratedSourceLoadsRoundTripsAndIsRefusedAfterFreeze) {
    if (!HaveCompiler()) GTEST_SKIP() << "no C++ compiler at " << Net::Helper::AssemblyHelper::Compiler().compiler;
    if (!Net::Reflection::HostExportsSymbols()) {
        GTEST_SKIP() << "this executable does not export its symbols, so a loaded library cannot bind to it";
    }
    auto& registry = TypeRegistry::Instance();
    TarnRegisterTypes(registry);
    NetConvertFast2::Init();
    // Only the types are registered so far, not their binders, so the lookup has nothing to find.
    EXPECT_EQ(NetConvertFast2::GetBinder(TypeOf<Stats>()), nullptr);

    const auto types = Fast2BuildMethod::ModuleTypes(*registry.FindModule("BindgenFixture"));
    ASSERT_EQ(types.size(), 4u);

    // A compiler that cannot run fails like a failed compile: logged, true, and nothing registered.
    std::string& compiler = Net::Helper::AssemblyHelper::Compiler().compiler;
    // The setting is read through a reference to shared state, so it is copied here and must be
    // put back before the real build below.
    const std::string saved = compiler;
    compiler = "/nonexistent/tarnwell-g++";
    EXPECT_TRUE(Fast2BuildMethod::DynamicBuild(true, 2, types));
    compiler = saved;
    EXPECT_EQ(registry.Find("BindgenFixture", "Binding.BindingType"), nullptr);
    EXPECT_EQ(NetConvertFast2::GetBinder(TypeOf<Stats>()), nullptr);

    // True alone proves nothing, because a failed compile returns it as well. The next check looks
    // for a binder in the registry to tell the two apart.
    EXPECT_TRUE(Fast2BuildMethod::DynamicBuild(true, 2, types));
    ASSERT_NE(registry.Find("BindgenFixture", "Binding.FixturePlayerBind"), nullptr) << "the build failed: see the log";
    // Ids count up from 2 * 1000: Stats takes 2001 to 2003, Wide 2004 to 2006, Guild with its list
    // member 2007 to 2010, so Player starts at 2011.
    EXPECT_EQ(NetConvertFast2::TypeToIndex(TypeOf<Stats>()), 2001);
    EXPECT_EQ(NetConvertFast2::TypeToIndex(TypeOf<Player>()), 2011);
    // Vector3 is outside the generated set, so it keeps the binder id of the framework.
    EXPECT_EQ(NetConvertFast2::TypeToIndex(TypeOf<Net::Vector3>()), 109);

    auto sent = std::make_shared<Player>();
    sent->name = Net::String("dyn");
    sent->team = Fixture::Team::Green;
    sent->stats.level = 4;
    sent->stats.home = Net::Vector3(1, 0, 0);
    sent->marks = Net::Dictionary<Net::String, Net::Vector3>::New();
    sent->marks->Add(Net::String("k"), Net::Vector3(0, 2, 0));
    sent->SetHp(7);
    Net::System::SegmentRef segment = NetConvertFast2::SerializeObject(sent);
    const Net::System::Bytes bytes = segment->ToArray(true);
    ASSERT_GT(bytes.Length(), 0);
    const auto back =
        NetConvertFast2::DeserializeObject<Net::Ref<Player>>(BufferPool::NewSegment(bytes, 0, bytes.Length()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->name, sent->name);
    EXPECT_EQ(back->team, sent->team);
    EXPECT_EQ(back->stats.level, 4);
    EXPECT_EQ(back->stats.home.x, 1);
    ASSERT_FALSE(back->marks.IsNull());
    EXPECT_EQ((*back->marks)[Net::String("k")].y, 2);
    EXPECT_EQ(back->Hp(), 7);
    // history was never set, so its mask bit is clear and the fresh read leaves it null.
    EXPECT_TRUE(back->history.IsNull());

    // Freezing has to come last: the registry is one shared instance, and DynamicBuild throws on a
    // frozen one before it generates or compiles anything.
    registry.Freeze();
    EXPECT_THROW(Fast2BuildMethod::DynamicBuild(true, 2, types), Net::InvalidOperationException);
}

}  // namespace
