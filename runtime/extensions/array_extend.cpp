/*
 * Copies byte ranges out of arrays and applies one operation to the scene object of each direct
 * child of a transform.
 */
#include "runtime/extensions/array_extend.h"

#include <cstring>

Net::ByteArray ArrayExtend::ToArray(const Net::ByteArray& self, int32_t index, int32_t count) {
    const int32_t length = self.Length();
    // The sum is taken in 64 bits because index 1 with count 2147483647 would overflow int32. An
    // index equal to the length passes when count is 0 and yields an empty array.
    if (index < 0 || count < 0 || static_cast<int64_t>(index) + count > length) {
        throw Net::ArgumentOutOfRangeException(
            "Offset and length were out of bounds for the array or count is greater than the number of elements "
            "from index to the end of the source collection.",
            "count");
    }
    Net::ByteArray out = Net::ByteArray::New(count);
    if (count > 0) std::memcpy(out->Data(), self->Data() + index, static_cast<size_t>(count));
    return out;
}

void ArrayExtend::ClearChildObjects(Engine::Transform& transform) {
    for (int32_t i = 0; i < transform.childCount(); ++i)
        Engine::Destroy(&transform.GetChild(i)->object());
}

void ArrayExtend::SetLayer(Engine::SceneObject& object, int32_t layer) {
    Engine::Transform& t = object.transform();
    for (int32_t i = 0; i < t.childCount(); ++i)
        t.GetChild(i)->object().layer = layer;
}
