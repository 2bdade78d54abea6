#pragma once
// CloneHelper: copies of objects three ways.
//
//   Instance   a NetConvertBinary round trip (recordType false, ignore true): exactly what an object body
//              carries, members left out coming back as their defaults
//   Copy       the copy constructor: a shallow copy that shares every reference
//   DeepCopy   a walk over every registered field (public and non-public) of the run-time type: scalars and
//              texts copied, arrays, collections and objects copied anew, the engine's scene objects shared.
//              Each source object is copied once, so shared references stay shared, a cyclic graph copies into
//              the same cycle, and null stays null. A class-typed field marked NonSerializedAttribute keeps
//              what the new instance's constructor made.
//
// A type that must be made and cannot be (no constructor without arguments): not-supported. A null target:
// null-reference.

#include <memory>
#include <type_traits>

#include "containers/exception.h"
#include "runtime/reflection/reflection.h"

namespace Net {

// The not-serialized mark of a field ("System.NonSerializedAttribute"): deep copy leaves such a class-typed field
// as the constructor made it.
class NonSerializedAttribute : public Reflection::Attribute {};

class CloneHelper {
public:
    CloneHelper() = default;

    static Value Instance(const Value& target);
    template <class T>
    static T Instance(const Value& target) {
        return Instance(target).template To<T>();
    }

    // A copy by T's copy constructor; for a class handle, a new object copied from the target.
    template <class T>
    static T Copy(const T& target) {
        if constexpr (Reflection::detail::IsSharedPtr<T>::value) {
            if (!target) throw NullReferenceException("Object reference not set to an instance of an object.");
            using C = typename Reflection::detail::IsSharedPtr<T>::Element;
            return std::make_shared<C>(*target);
        } else {
            return T(target);
        }
    }

    static Value DeepCopy(const Value& target);
    template <class T>
    static T DeepCopy(const Value& target) {
        return DeepCopy(Reflection::TypeOf<T>(), target).template To<T>();
    }
    // A new instance of type filled from target.
    static Value DeepCopy(const Reflection::TypeInfo& type, const Value& target);
};

}  // namespace Net
