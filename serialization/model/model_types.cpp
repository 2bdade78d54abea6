/*
 * Describes the engine's and the framework's data types to the reflection registry: full name,
 * header and members. RegisterModelTypes is the way in; under a lock it checks which types are
 * present, then runs the engine registration if needed and the framework registration after it.
 * The strings are part of the message format, since message_model.cpp looks types up by full name
 * and uses member names as JSON keys. Renaming one therefore breaks exchange with a peer that
 * still uses the old name.
 */
#include "serialization/model/model_types.h"

#include <mutex>

#include "engine/math_types.h"
#include "runtime/reflection/reflection.h"
#include "serialization/model/color.h"
#include "serialization/model/color32.h"
#include "serialization/model/operation.h"
#include "serialization/model/quaternion.h"
#include "serialization/model/rect.h"
#include "serialization/model/vector2.h"
#include "serialization/model/vector3.h"
#include "serialization/model/vector4.h"

namespace Net {

// A member of Rect, so that it may name the private fields. Those are listed as non-public, which
// keeps them out of the JSON form; there a rectangle travels through its thirteen properties.
// Several of them describe the same rectangle in different ways, so their order is also the order
// in which a reader applies the setters.
template <class Builder>
void Rect::Reflect(Builder& t) {
    t.template PrivateField<&Rect::m_XMin>("m_XMin")
        .template PrivateField<&Rect::m_YMin>("m_YMin")
        .template PrivateField<&Rect::m_Width>("m_Width")
        .template PrivateField<&Rect::m_Height>("m_Height")
        .template Property<&Rect::x, &Rect::SetX>("x")
        .template Property<&Rect::y, &Rect::SetY>("y")
        .template Property<&Rect::width, &Rect::SetWidth>("width")
        .template Property<&Rect::height, &Rect::SetHeight>("height")
        .template Property<&Rect::position, &Rect::SetPosition>("position")
        .template Property<&Rect::center, &Rect::SetCenter>("center")
        .template Property<&Rect::min, &Rect::SetMin>("min")
        .template Property<&Rect::max, &Rect::SetMax>("max")
        .template Property<&Rect::size, &Rect::SetSize>("size")
        .template Property<&Rect::xMin, &Rect::SetXMin>("xMin")
        .template Property<&Rect::yMin, &Rect::SetYMin>("yMin")
        .template Property<&Rect::xMax, &Rect::SetXMax>("xMax")
        .template Property<&Rect::yMax, &Rect::SetYMax>("yMax");
}

namespace {

void RegisterEngineTypes(Reflection::TypeRegistry& registry) {
    auto m = registry.Module("Engine");
    constexpr const char* header = "engine/math_types.h";
    m.Struct<Engine::Vector2>("Engine.Vector2", header).Field<&Engine::Vector2::x>("x").Field<&Engine::Vector2::y>("y");
    m.Struct<Engine::Vector3>("Engine.Vector3", header)
        .Field<&Engine::Vector3::x>("x")
        .Field<&Engine::Vector3::y>("y")
        .Field<&Engine::Vector3::z>("z");
    m.Struct<Engine::Vector4>("Engine.Vector4", header)
        .Field<&Engine::Vector4::x>("x")
        .Field<&Engine::Vector4::y>("y")
        .Field<&Engine::Vector4::z>("z")
        .Field<&Engine::Vector4::w>("w");
    m.Struct<Engine::Vector2Int>("Engine.Vector2Int", header)
        .Field<&Engine::Vector2Int::x>("x")
        .Field<&Engine::Vector2Int::y>("y");
    m.Struct<Engine::Vector3Int>("Engine.Vector3Int", header)
        .Field<&Engine::Vector3Int::x>("x")
        .Field<&Engine::Vector3Int::y>("y")
        .Field<&Engine::Vector3Int::z>("z");
    m.Struct<Engine::Quaternion>("Engine.Quaternion", header)
        .Field<&Engine::Quaternion::x>("x")
        .Field<&Engine::Quaternion::y>("y")
        .Field<&Engine::Quaternion::z>("z")
        .Field<&Engine::Quaternion::w>("w");
    m.Struct<Engine::Rect>("Engine.Rect", header)
        .Field<&Engine::Rect::x>("x")
        .Field<&Engine::Rect::y>("y")
        .Field<&Engine::Rect::width>("width")
        .Field<&Engine::Rect::height>("height");
    m.Struct<Engine::RectInt>("Engine.RectInt", header)
        .Field<&Engine::RectInt::x>("x")
        .Field<&Engine::RectInt::y>("y")
        .Field<&Engine::RectInt::width>("width")
        .Field<&Engine::RectInt::height>("height");
    m.Struct<Engine::Color>("Engine.Color", header)
        .Field<&Engine::Color::r>("r")
        .Field<&Engine::Color::g>("g")
        .Field<&Engine::Color::b>("b")
        .Field<&Engine::Color::a>("a");
    // The last engine type to be registered. RegisterModelTypes takes its presence to mean that
    // the whole group is there, so a new engine type belongs above it.
    m.Struct<Engine::Color32>("Engine.Color32", header)
        .Field<&Engine::Color32::r>("r")
        .Field<&Engine::Color32::g>("g")
        .Field<&Engine::Color32::b>("b")
        .Field<&Engine::Color32::a>("a");
}

// Inside namespace Net the unqualified names mean the framework's own structs, not the engine's.
void RegisterFrameworkTypes(Reflection::TypeRegistry& registry) {
    auto m = registry.Module("TarnwellCore");
    m.Struct<Vector2>("Net.Vector2", "serialization/model/vector2.h").Field<&Vector2::x>("x").Field<&Vector2::y>("y");
    m.Struct<Vector3>("Net.Vector3", "serialization/model/vector3.h")
        .Field<&Vector3::x>("x")
        .Field<&Vector3::y>("y")
        .Field<&Vector3::z>("z");
    m.Struct<Vector4>("Net.Vector4", "serialization/model/vector4.h")
        .Field<&Vector4::x>("x")
        .Field<&Vector4::y>("y")
        .Field<&Vector4::z>("z")
        .Field<&Vector4::w>("w");
    // eulerAngles comes after the four components, so when a JSON text is read its setter runs
    // once x, y, z and w have been set.
    m.Struct<Quaternion>("Net.Quaternion", "serialization/model/quaternion.h")
        .Field<&Quaternion::x>("x")
        .Field<&Quaternion::y>("y")
        .Field<&Quaternion::z>("z")
        .Field<&Quaternion::w>("w")
        .Property<&Quaternion::eulerAngles, &Quaternion::SetEulerAngles>("eulerAngles");
    m.Struct<Rect>("Net.Rect", "serialization/model/rect.h");  // members from Rect::Reflect
    // Unlike Engine.Color, this type has a hex field beside its channels, and hex travels as a
    // member of its own. The same holds for Color32 below.
    m.Struct<Color>("Net.Color", "serialization/model/color.h")
        .Field<&Color::r>("r")
        .Field<&Color::g>("g")
        .Field<&Color::b>("b")
        .Field<&Color::a>("a")
        .Field<&Color::hex>("hex");
    m.Struct<Color32>("Net.Color32", "serialization/model/color32.h")
        .Field<&Color32::r>("r")
        .Field<&Color32::g>("g")
        .Field<&Color32::b>("b")
        .Field<&Color32::a>("a")
        .Field<&Color32::hex>("hex");

    using Share::Operation;
    using Share::OperationList;
    m.Struct<Operation>("Net.Share.Operation", "serialization/model/operation.h")
        .Field<&Operation::cmd>("cmd")
        .Field<&Operation::cmd1>("cmd1")
        .Field<&Operation::cmd2>("cmd2")
        .Field<&Operation::name>("name")
        .Field<&Operation::position>("position")
        .Field<&Operation::rotation>("rotation")
        .Field<&Operation::direction>("direction")
        .Field<&Operation::identity>("identity")
        .Field<&Operation::uid>("uid")
        .Field<&Operation::index>("index")
        .Field<&Operation::index1>("index1")
        .Field<&Operation::index2>("index2")
        .Field<&Operation::index3>("index3")
        .Field<&Operation::buffer>("buffer")
        .Field<&Operation::name1>("name1")
        .Field<&Operation::name2>("name2");
    // Makes the array type known under a name of its own, once its element type has been
    // registered.
    m.Use<Array<Operation>>();
    // Must stay the last registration: RegisterModelTypes looks for this name to decide that
    // everything is done, and a type added after it could be missing while the check already
    // succeeds.
    m.Struct<OperationList>("Net.Share.OperationList", "serialization/model/operation.h")
        .Field<&OperationList::frame>("frame")
        .Field<&OperationList::operations>("operations");
}

}  // namespace

void RegisterModelTypes(Reflection::TypeRegistry& registry) {
    // One mutex serves all calls, whichever registry they pass.
    static std::mutex mutex;
    // Held across both the lookups and the registration; otherwise two threads could each find the
    // types absent and register them twice.
    const std::lock_guard lock(mutex);
    if (registry.Find("Net.Share.OperationList") != nullptr) return;
    // Checked separately, because the engine types may be present without the framework's. In that
    // case only the framework group is added.
    if (registry.Find("Engine.Color32") == nullptr) RegisterEngineTypes(registry);
    RegisterFrameworkTypes(registry);
}

}  // namespace Net
