#pragma once
// Registration of the message model's data types with the reflection layer, under the full names that travel on
// the wire:
//   module "Engine":        Engine.Vector2, Engine.Vector3, Engine.Vector4, Engine.Vector2Int, Engine.Vector3Int,
//                           Engine.Quaternion, Engine.Rect, Engine.RectInt, Engine.Color, Engine.Color32
//   module "TarnwellCore":  Net.Vector2, Net.Vector3, Net.Vector4, Net.Quaternion, Net.Rect, Net.Color,
//                           Net.Color32, Net.Share.Operation, Net.Share.Operation[], Net.Share.OperationList
// Members are listed in declaration order: the vectors' components; Net.Quaternion's x, y, z, w and the property
// eulerAngles; Net.Rect's non-public m_XMin, m_YMin, m_Width, m_Height, then the properties x, y, width, height,
// position, center, min, max, size, xMin, yMin, xMax, yMax; the colours' channels and hex; the sixteen fields of
// Operation; OperationList's frame and operations.
//
// Call once at start-up, on one thread, before the serializers initialise and before TypeRegistry::Freeze().
// Later calls (or a call after the types are present) change nothing.

#include "runtime/reflection/type_registry.h"

namespace Net {

void RegisterModelTypes(Reflection::TypeRegistry& registry = Reflection::TypeRegistry::Instance());

}  // namespace Net
