#pragma once
// CollectionConvertBase and CollectionConvert<T>: how the reflection serializer fills a collection member that has
// no index access (a set, for one) from the items it has read.

#include "runtime/reflection/reflection.h"

namespace Net::Serialize {

class CollectionConvertBase {
public:
    virtual ~CollectionConvertBase() = default;
    // Does nothing.
    virtual void Convert(const Value& obj, const Value& array) const {
        (void)obj;
        (void)array;
    }
};

template <class T>
class CollectionConvert : public CollectionConvertBase {
public:
    // When obj is a collection of T that can Add (a list or a set), adds each item of the list or array `array` in
    // index order, each cast to T: a null item stays null for a reference T (NullReferenceException for a value
    // T), an item of another type is InvalidCastException. Any other obj is left untouched.
    void Convert(const Value& obj, const Value& array) const override {
        const Reflection::TypeInfo* type = obj.Type();
        if (type == nullptr || type->collection == nullptr || type->collection->add == nullptr) return;
        const Reflection::CollectionKind kind = type->collection->kind;
        if (kind != Reflection::CollectionKind::List && kind != Reflection::CollectionKind::Collection) return;
        if (type->collection->item != &Reflection::TypeOf<T>()) return;
        const Reflection::TypeInfo* items = array.Type();
        if (items == nullptr || items->collection == nullptr || items->collection->get == nullptr) {
            throw NullReferenceException("Object reference not set to an instance of an object.");
        }
        Object& target = *obj.GetObject();
        const Object& source = *array.GetObject();
        const int32_t n = items->collection->count(source);
        for (int32_t i = 0; i < n; ++i) {
            const Value item = items->collection->get(source, i);
            type->collection->add(target, Value::From(item.To<T>()));
        }
    }
};

}  // namespace Net::Serialize
