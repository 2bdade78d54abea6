#pragma once
// The binders of the framework's nineteen struct types, each as T, T[] and List<T> (ids T, T + 1, T + 2), records
// as described in struct_record.h. Members in record order, which is also the order of their presence bits:
//
//   ids          type              T binder                    members
//   100-102      Net.Vector2       NetVector2Bind              x, y
//   103-105      Engine.Vector2    EngineVector2Bind           x, y
//   106-108      Engine.Vector2Int EngineVector2IntBind        x, y (int)
//   109-111      Net.Vector3       NetVector3Bind              x, y, z
//   112-114      Engine.Vector3    EngineVector3Bind           x, y, z
//   115-117      Engine.Vector3Int EngineVector3IntBind        x, y, z (int)
//   118-120      Net.Vector4       NetVector4Bind              x, y, z, w
//   121-123      Engine.Vector4    EngineVector4Bind           x, y, z, w
//   124-126      Net.Quaternion    NetQuaternionBind           x, y, z, w
//   127-129      Engine.Quaternion EngineQuaternionBind        x, y, z, w
//   130-132      Net.Rect          NetRectBind                 x, y, width, height
//   133-135      Engine.Rect       EngineRectBind              x, y, width, height
//   136-138      Engine.RectInt    EngineRectIntBind           x, y, width, height (int)
//   139-141      Net.Color         NetColorBind                r, g, b, a (hex is not written)
//   142-144      Net.Color32       NetColor32Bind              r, g, b, a (bytes; hex is not written)
//   145-147      Engine.Color      EngineColorBind             r, g, b, a
//   148-150      Engine.Color32    EngineColor32Bind           r, g, b, a (bytes)
//   151-153      Operation         NetShareOperationBind       the sixteen fields below
//   154-156      OperationList     NetShareOperationListBind   frame (uint), operations (Operation[])
//
// Operation, two mask bytes: cmd, cmd1, cmd2 (bytes), name (string), position (Net.Vector3 record), rotation
// (Net.Quaternion record), direction (Net.Vector3 record), identity, uid, index, index1, index2, index3 (ints),
// buffer (byte[]), name1, name2 (strings). position and direction are written unless all three components are
// exactly 0, rotation unless all four are; readers take any record, whatever its writer left out.
//
// The array binder of T is <T binder name without Bind>ArrayBind, the list binder
// SystemCollectionsGenericList<T binder name>.

#include "engine/math_types.h"
#include "serialization/binding/struct_record.h"
#include "serialization/model/color.h"
#include "serialization/model/color32.h"
#include "serialization/model/operation.h"
#include "serialization/model/quaternion.h"
#include "serialization/model/rect.h"
#include "serialization/model/vector2.h"
#include "serialization/model/vector3.h"
#include "serialization/model/vector4.h"

namespace Binding {

namespace detail {

template <class T>
using XY = StructRecord<T, Field<&T::x, FloatCodec>, Field<&T::y, FloatCodec>>;
template <class T>
using XYInt = StructRecord<T, Field<&T::x, IntCodec>, Field<&T::y, IntCodec>>;
template <class T>
using XYZ = StructRecord<T, Field<&T::x, FloatCodec>, Field<&T::y, FloatCodec>, Field<&T::z, FloatCodec>>;
template <class T>
using XYZInt = StructRecord<T, Field<&T::x, IntCodec>, Field<&T::y, IntCodec>, Field<&T::z, IntCodec>>;
template <class T>
using XYZW = StructRecord<T, Field<&T::x, FloatCodec>, Field<&T::y, FloatCodec>, Field<&T::z, FloatCodec>,
                          Field<&T::w, FloatCodec>>;
template <class T, class C>
using RGBA = StructRecord<T, Field<&T::r, C>, Field<&T::g, C>, Field<&T::b, C>, Field<&T::a, C>>;
template <class T, class C>
using XYWH = StructRecord<T, Field<&T::x, C>, Field<&T::y, C>, Field<&T::width, C>, Field<&T::height, C>>;

using NetVector2Record = XY<Net::Vector2>;
using EngineVector2Record = XY<Engine::Vector2>;
using EngineVector2IntRecord = XYInt<Engine::Vector2Int>;
using NetVector3Record = XYZ<Net::Vector3>;
using EngineVector3Record = XYZ<Engine::Vector3>;
using EngineVector3IntRecord = XYZInt<Engine::Vector3Int>;
using NetVector4Record = XYZW<Net::Vector4>;
using EngineVector4Record = XYZW<Engine::Vector4>;
using NetQuaternionRecord = XYZW<Net::Quaternion>;
using EngineQuaternionRecord = XYZW<Engine::Quaternion>;
using NetRectRecord = StructRecord<Net::Rect, Accessor<&Net::Rect::x, &Net::Rect::SetX, FloatCodec>,
                                   Accessor<&Net::Rect::y, &Net::Rect::SetY, FloatCodec>,
                                   Accessor<&Net::Rect::width, &Net::Rect::SetWidth, FloatCodec>,
                                   Accessor<&Net::Rect::height, &Net::Rect::SetHeight, FloatCodec>>;
using EngineRectRecord = XYWH<Engine::Rect, FloatCodec>;
using EngineRectIntRecord = XYWH<Engine::RectInt, IntCodec>;
using NetColorRecord = RGBA<Net::Color, FloatCodec>;
using NetColor32Record = RGBA<Net::Color32, ByteCodec>;
using EngineColorRecord = RGBA<Engine::Color, FloatCodec>;
using EngineColor32Record = RGBA<Engine::Color32, ByteCodec>;

// Whether a value counts as absent when it is a member of another record: every component exactly 0. Only the
// vector and rotation members of Operation ask.
template <class T>
bool AllZero(const T& v) {
    if constexpr (requires { v.width + 0; }) {
        return v.x == 0 && v.y == 0 && v.width == 0 && v.height == 0;
    } else if constexpr (requires { v.width(); }) {
        return v.x() == 0 && v.y() == 0 && v.width() == 0 && v.height() == 0;
    } else if constexpr (requires { v.r; }) {
        return v.r == 0 && v.g == 0 && v.b == 0 && v.a == 0;
    } else if constexpr (requires { v.w; }) {
        return v.x == 0 && v.y == 0 && v.z == 0 && v.w == 0;
    } else if constexpr (requires { v.z; }) {
        return v.x == 0 && v.y == 0 && v.z == 0;
    } else {
        return v.x == 0 && v.y == 0;
    }
}

}  // namespace detail

#define TARNWELL_SIMPLE_STRUCT(Name, Id)                                                 \
    class Name##Bind final : public StructBinder<detail::Name##Record, Id> {             \
    public:                                                                              \
        static bool IsZero(const Type& v) { return detail::AllZero(v); }                 \
    };                                                                                   \
    class Name##ArrayBind final : public Binder<StructArrayImpl<Name##Bind>, Id + 1> {}; \
    class SystemCollectionsGenericList##Name##Bind final : public Binder<StructListImpl<Name##Bind>, Id + 2> {};

TARNWELL_SIMPLE_STRUCT(NetVector2, 100)
TARNWELL_SIMPLE_STRUCT(EngineVector2, 103)
TARNWELL_SIMPLE_STRUCT(EngineVector2Int, 106)
TARNWELL_SIMPLE_STRUCT(NetVector3, 109)
TARNWELL_SIMPLE_STRUCT(EngineVector3, 112)
TARNWELL_SIMPLE_STRUCT(EngineVector3Int, 115)
TARNWELL_SIMPLE_STRUCT(NetVector4, 118)
TARNWELL_SIMPLE_STRUCT(EngineVector4, 121)
TARNWELL_SIMPLE_STRUCT(NetQuaternion, 124)
TARNWELL_SIMPLE_STRUCT(EngineQuaternion, 127)
TARNWELL_SIMPLE_STRUCT(NetRect, 130)
TARNWELL_SIMPLE_STRUCT(EngineRect, 133)
TARNWELL_SIMPLE_STRUCT(EngineRectInt, 136)
TARNWELL_SIMPLE_STRUCT(NetColor, 139)
TARNWELL_SIMPLE_STRUCT(NetColor32, 142)
TARNWELL_SIMPLE_STRUCT(EngineColor, 145)
TARNWELL_SIMPLE_STRUCT(EngineColor32, 148)

namespace detail {

using Net::Share::Operation;
using NetShareOperationRecord =
    StructRecord<Operation, Field<&Operation::cmd, ByteCodec>, Field<&Operation::cmd1, ByteCodec>,
                 Field<&Operation::cmd2, ByteCodec>, Field<&Operation::name, StringCodec>,
                 Field<&Operation::position, RecordCodec<NetVector3Bind>>,
                 Field<&Operation::rotation, RecordCodec<NetQuaternionBind>>,
                 Field<&Operation::direction, RecordCodec<NetVector3Bind>>, Field<&Operation::identity, IntCodec>,
                 Field<&Operation::uid, IntCodec>, Field<&Operation::index, IntCodec>,
                 Field<&Operation::index1, IntCodec>, Field<&Operation::index2, IntCodec>,
                 Field<&Operation::index3, IntCodec>, Field<&Operation::buffer, BytesCodec>,
                 Field<&Operation::name1, StringCodec>, Field<&Operation::name2, StringCodec>>;

}  // namespace detail

class NetShareOperationBind final : public StructBinder<detail::NetShareOperationRecord, 151> {};
class NetShareOperationArrayBind final : public Binder<StructArrayImpl<NetShareOperationBind>, 152> {};
class SystemCollectionsGenericListNetShareOperationBind final
    : public Binder<StructListImpl<NetShareOperationBind>, 153> {};

namespace detail {

using Net::Share::OperationList;
using NetShareOperationListRecord =
    StructRecord<OperationList, Field<&OperationList::frame, UIntCodec>,
                 Field<&OperationList::operations, ArrayCodec<NetShareOperationArrayBind>>>;

}  // namespace detail

class NetShareOperationListBind final : public StructBinder<detail::NetShareOperationListRecord, 154> {};
class NetShareOperationListArrayBind final : public Binder<StructArrayImpl<NetShareOperationListBind>, 155> {};
class SystemCollectionsGenericListNetShareOperationListBind final
    : public Binder<StructListImpl<NetShareOperationListBind>, 156> {};

#undef TARNWELL_SIMPLE_STRUCT

// BinderOf<T>: the T binder of each of the nineteen struct types, for code that knows the type at compile time.
template <class T>
struct BinderOf;
#define TARNWELL_BINDER_OF(Type, Name) \
    template <>                        \
    struct BinderOf<Type> {            \
        using type = Name##Bind;       \
    };
TARNWELL_BINDER_OF(Net::Vector2, NetVector2)
TARNWELL_BINDER_OF(Engine::Vector2, EngineVector2)
TARNWELL_BINDER_OF(Engine::Vector2Int, EngineVector2Int)
TARNWELL_BINDER_OF(Net::Vector3, NetVector3)
TARNWELL_BINDER_OF(Engine::Vector3, EngineVector3)
TARNWELL_BINDER_OF(Engine::Vector3Int, EngineVector3Int)
TARNWELL_BINDER_OF(Net::Vector4, NetVector4)
TARNWELL_BINDER_OF(Engine::Vector4, EngineVector4)
TARNWELL_BINDER_OF(Net::Quaternion, NetQuaternion)
TARNWELL_BINDER_OF(Engine::Quaternion, EngineQuaternion)
TARNWELL_BINDER_OF(Net::Rect, NetRect)
TARNWELL_BINDER_OF(Engine::Rect, EngineRect)
TARNWELL_BINDER_OF(Engine::RectInt, EngineRectInt)
TARNWELL_BINDER_OF(Net::Color, NetColor)
TARNWELL_BINDER_OF(Net::Color32, NetColor32)
TARNWELL_BINDER_OF(Engine::Color, EngineColor)
TARNWELL_BINDER_OF(Engine::Color32, EngineColor32)
TARNWELL_BINDER_OF(Net::Share::Operation, NetShareOperation)
TARNWELL_BINDER_OF(Net::Share::OperationList, NetShareOperationList)
#undef TARNWELL_BINDER_OF

template <class T>
concept HasStructBinder = requires {
    typename BinderOf<T>::type;
};

}  // namespace Binding
