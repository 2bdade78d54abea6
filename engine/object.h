#pragma once
// Engine objects and the weak references to them.
//
// Every engine object (scene objects, components, assets) has a process-unique id and holds one slot of the
// object table while it lives. Scene objects and assets have names; a component goes by its scene object's name
// (it holds none of its own, so that a frame's pass over thousands of scripts reads less memory). Ref<T> names an
// object by slot and generation: once the object is gone its slot's generation moves on, so every Ref to it reads null
// from then on, whatever reuses the slot. Store a Ref wherever a pointer to an engine object would outlive the current
// call; never a raw pointer.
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
    // Unique for the process (also across shutdowns): the slot and its generation, which moves on with every object
    // that leaves the slot, so an id comes back only after 2^32 objects have used the same slot.
    ObjectId Id() const { return static_cast<ObjectId>((static_cast<uint64_t>(Generation()) << 32) | slot_); }
    // The object's slot and generation in the object table; what a Ref holds.
    uint32_t Slot() const { return slot_; }
    uint32_t Generation() const;

    virtual ~Object();

protected:
    Object();
    // A copy is a new object: its own id and slot.
    Object(const Object& other);
    Object& operator=(const Object&) = delete;

private:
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

// An object of the resource folder that is no scene object: a picture, a settings record.
class Asset : public Object {
public:
    std::string name;

protected:
    Asset() = default;
    explicit Asset(std::string assetName) : name(std::move(assetName)) {}
    Asset(const Asset&) = default;
};

// Objects alive now, for leak checks in tests.
int LiveObjectCount();

}  // namespace Engine
