#pragma once
// Engine objects and the weak references to them.
//
// Every engine object (scene objects, components, assets) has a process-unique id and a name, and holds one slot
// of the object table while it lives. Ref<T> names an object by slot and generation: once the object is gone its
// slot's generation moves on, so every Ref to it reads null from then on, whatever reuses the slot. Store a Ref
// wherever a pointer to an engine object would outlive the current call; never a raw pointer.
//
// Engine objects live on the main thread: create, destroy and dereference them there only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace Engine {

using ObjectId = int64_t;

class Object {
public:
    std::string name;

    // Unique for the process, never reused (also not after a shutdown).
    ObjectId Id() const { return id_; }
    // The object's slot and generation in the object table; what a Ref holds.
    uint32_t Slot() const { return slot_; }
    uint32_t Generation() const;

    virtual ~Object();

protected:
    Object();
    explicit Object(std::string objectName);
    // A copy is a new object (its own id and slot) with the same name.
    Object(const Object& other);
    Object& operator=(const Object&) = delete;

private:
    ObjectId id_;
    uint32_t slot_;
};

namespace detail {
// The live object in the slot when its generation matches, else nullptr.
Object* Resolve(uint32_t slot, uint32_t generation);
}  // namespace detail

template <class T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(T* object) {
        if (object) {
            slot_ = object->Slot();
            generation_ = object->Generation();
        }
    }
    template <class U>
    requires std::is_convertible_v<U*, T*> Ref(const Ref<U>& other) : Ref(static_cast<T*>(other.get())) {}

    // Null once the object has been destroyed.
    T* get() const { return generation_ ? static_cast<T*>(detail::Resolve(slot_, generation_)) : nullptr; }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    explicit operator bool() const { return get() != nullptr; }
    // Whether the Ref was made from an object, destroyed or not.
    bool WasSet() const { return generation_ != 0; }

    friend bool operator==(const Ref& a, const Ref& b) { return a.get() == b.get(); }
    friend bool operator==(const Ref& a, const T* b) { return a.get() == b; }

private:
    uint32_t slot_ = 0;
    uint32_t generation_ = 0;  // 0: made from no object
};

// Objects alive now, for leak checks in tests.
int LiveObjectCount();

}  // namespace Engine
