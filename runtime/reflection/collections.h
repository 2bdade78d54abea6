/*
 * Stores the items in objects derived from Object and reaches them through small handles that
 * check for null and forward the call. Typed code uses the handles directly; untyped code goes
 * through a TypeInfo record, whose CollectionOps table creates, counts, fills and enumerates a
 * collection with items passed as Value. A handle's ComposeType builds that record from the
 * records of its element types, and an object's GetType returns the record of its handle type.
 * Dictionaries and sets keep a vector for order beside a hash index for lookup, and the two must
 * change together. Nothing here takes a lock.
 */
#pragma once
// The runtime's collection types as nullable shared handles: copying a handle shares the collection, a default
// handle is null, and New() (or a list of items) makes one. Their records are composed from the element types on
// first use, with the runtime's names:
//
//   Net::Array<int32_t>                           "System.Int32[]"
//   Net::List<Net::String>                        "System.Collections.Generic.List`1[System.String]"
//   Net::Dictionary<Net::String, int32_t>         "System.Collections.Generic.Dictionary`2[System.String,System.Int32]"
//   Net::HashSet<T>, Net::Queue<T>, Net::Stack<T> "System.Collections.Generic.HashSet`1[...]" and so on
//
// Text elements are Net::String and untyped elements Net::Value ("System.Object"); std::string and Ref<Object>
// are refused as elements because their names would clash with those.
//
// The handle's operator-> reaches the collection object; a null handle there is null-reference. Indexes outside
// the collection are index-out-of-range (arrays) or argument-out-of-range (lists), never unchecked.

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "containers/exception.h"
#include "runtime/reflection/type_functions.h"
#include "runtime/reflection/type_registry.h"
#include "runtime/reflection/value.h"

namespace Net {

namespace Reflection::detail {

// Called by each ComposeType, so a refused element type stops the build instead of registering a
// second type under the same name.
template <class T>
constexpr void CheckElement() {
    static_assert(!std::is_same_v<T, std::string>, "collections hold text as Net::String");
    static_assert(!std::is_same_v<T, Ref<Object>>, "collections hold untyped items as Net::Value");
}

// Gateway from the untyped operations to a concrete collection. An object of another type raises
// invalid-cast, so the operations never work on the wrong storage.
template <class O>
O& CollectionCast(Object& o) {
    auto* p = dynamic_cast<O*>(&o);
    if (p == nullptr) ThrowInvalidCast(&o.GetType(), typeid(O).name());
    return *p;
}

template <class O>
const O& CollectionCast(const Object& o) {
    // The cast only allows reuse of the other overload; the result is const again on return.
    return CollectionCast<O>(const_cast<Object&>(o));
}

// Hash and equality of keys and set members by the runtime's Equals and GetHashCode.
template <class K>
struct KeyHash {
    // Chooses by key type: a Value supplies its own hash, a shared pointer is hashed by address,
    // and the rest go through ValueHash. The step through uint32_t keeps a negative code from
    // being sign-extended, so -1 becomes 4294967295.
    size_t operator()(const K& k) const {
        if constexpr (std::is_same_v<K, Value>) {
            return static_cast<size_t>(static_cast<uint32_t>(k.GetHashCode()));
        } else if constexpr (IsSharedPtr<K>::value) {
            return std::hash<K>()(k);
        } else {
            return static_cast<size_t>(static_cast<uint32_t>(ValueHash(k)));
        }
    }
};

// Its branches must match those of KeyHash, since keys that compare equal have to hash equally.
// ListObject::IndexOf uses it too, so searching a list follows the same equality as a dictionary
// key.
template <class K>
struct KeyEqual {
    bool operator()(const K& a, const K& b) const {
        if constexpr (std::is_same_v<K, Value>) {
            return Value::Equals(a, b);
        } else if constexpr (IsSharedPtr<K>::value) {
            return a == b;
        } else {
            return ValueEquals(a, b);
        }
    }
};

// Text of a key for the exception messages: adding key 5 twice reports "Key: 5". bool and char16_t
// are kept out of the numeric branch, where 'A' would read as 65; they and the remaining types
// give an empty text.
template <class K>
std::string KeyText(const K& k) {
    if constexpr (std::is_same_v<K, String>) {
        return k.str();
    } else if constexpr (std::is_arithmetic_v<K> && !std::is_same_v<K, bool> && !std::is_same_v<K, char16_t>) {
        return std::to_string(k);
    } else if constexpr (std::is_same_v<K, Value>) {
        return k.ToString();
    } else {
        return std::string();
    }
}

// Gives the record with this full name; the composed records take their base type and generic
// definition from it.
const TypeInfo& CoreType(std::string_view full_name);

}  // namespace Reflection::detail

// Shared part of the handles.
template <class O>
class Handle {
public:
    Handle() = default;
    // Not explicit, so nullptr can be passed or returned where a handle is expected.
    Handle(std::nullptr_t) {}
    // Explicit, so a bare reference does not silently become a handle; a null one makes a null
    // handle.
    explicit Handle(Ref<O> object) : object_(std::move(object)) {}

    bool IsNull() const { return !object_; }
    explicit operator bool() const { return static_cast<bool>(object_); }
    // A const handle still gives a mutable collection: const covers which collection is held, not
    // its items.
    O* operator->() const { return &Checked(); }
    O& operator*() const { return Checked(); }
    // Unlike the operators, this does not check, so a null handle yields a null reference.
    const Ref<O>& Get() const { return object_; }
    Ref<Object> ToObject() const { return object_; }

    // Identity: equal when both handles share one collection (or both are null).
    friend bool operator==(const Handle& a, const Handle& b) { return a.object_ == b.object_; }

protected:
    // The handles' item and count access comes through here, so a null handle throws before any
    // member is touched.
    O& Checked() const {
        if (!object_) throw NullReferenceException("Object reference not set to an instance of an object.");
        return *object_;
    }
    // Shared with the copies of this handle; the collection lives until the last reference is
    // gone.
    Ref<O> object_;
};

// Declared early because each object class names its handle type in GetType, while the handle
// derives from a base that names the object.
template <class T>
class Array;
template <class T>
class List;
template <class K, class V>
class Dictionary;
template <class T>
class HashSet;
template <class T>
class Queue;
template <class T>
class Stack;

// ---------------------------------------------------------------------------------------------------------------
// Arrays: fixed length, items value-initialized (zero), never std::vector<bool> storage.

template <class T>
class ArrayObject final : public Object {
public:
    // A negative length: overflow error.
    explicit ArrayObject(int32_t length) {
        // Must come before the cast below, which would turn -1 into an enormous size.
        if (length < 0) throw OverflowException("Arithmetic operation resulted in an overflow.");
        // The trailing parentheses zero the numbers; without them they would be indeterminate.
        // Length 0 gives a valid empty array.
        items_ = std::unique_ptr<T[]>(new T[static_cast<size_t>(length)]());
        length_ = length;
    }

    int32_t Length() const { return length_; }
    T* Data() { return items_.get(); }
    const T* Data() const { return items_.get(); }
    // The length never changes, so the span stays valid as long as the array object lives.
    std::span<T> Span() { return {items_.get(), static_cast<size_t>(length_)}; }
    std::span<const T> Span() const { return {items_.get(), static_cast<size_t>(length_)}; }
    T& operator[](int32_t i) { return items_[Check(i)]; }
    const T& operator[](int32_t i) const { return items_[Check(i)]; }
    T* begin() { return items_.get(); }
    T* end() { return items_.get() + length_; }
    const T* begin() const { return items_.get(); }
    const T* end() const { return items_.get() + length_; }

    // Reports the handle type, because the record is registered under Array and not under
    // ArrayObject.
    const Reflection::TypeInfo& GetType() const override { return Reflection::TypeOf<Array<T>>(); }

private:
    // A separate test for negatives is needed because the index is signed; with length 3, only 0
    // to 2 pass.
    size_t Check(int32_t i) const {
        if (i < 0 || i >= length_) throw IndexOutOfRangeException("Index was outside the bounds of the array.");
        return static_cast<size_t>(i);
    }
    std::unique_ptr<T[]> items_;
    int32_t length_ = 0;
};

template <class T>
class Array : public Handle<ArrayObject<T>> {
    using Base = Handle<ArrayObject<T>>;

public:
    using Element = T;
    using Base::Base;
    // Spelled out because the initializer-list constructor below suppresses the implicit one and
    // inheriting constructors does not bring in the default one.
    Array() = default;

    // Braces list items and do not give a length: an int32_t Array{3} holds the single item 3,
    // while New(3) holds three zeros.
    Array(std::initializer_list<T> items) : Base(std::make_shared<ArrayObject<T>>(static_cast<int32_t>(items.size()))) {
        std::copy(items.begin(), items.end(), this->object_->begin());
    }
    // An array of `length` default items.
    static Array New(int32_t length) { return Array(std::make_shared<ArrayObject<T>>(length)); }
    // Copies the items, so later changes to the source do not show in the array.
    static Array From(std::span<const T> items) {
        Array a = New(static_cast<int32_t>(items.size()));
        std::copy(items.begin(), items.end(), a->begin());
        return a;
    }
    // Shares the given object without copying it. A null reference or an object of another type
    // gives a null handle, not an exception.
    static Array FromObject(const Ref<Object>& o) { return Array(std::dynamic_pointer_cast<ArrayObject<T>>(o)); }
    static const Reflection::TypeInfo& ComposeType();

    int32_t Length() const { return this->Checked().Length(); }
    // Returns a mutable reference even from a const handle; a null handle fails first, then the
    // index is checked.
    T& operator[](int32_t i) const { return this->Checked()[i]; }
    T* begin() const { return this->Checked().begin(); }
    T* end() const { return this->Checked().end(); }
};

using ByteArray = Array<uint8_t>;
using ObjectArray = Array<Value>;

// ---------------------------------------------------------------------------------------------------------------
// Lists.

template <class T>
class ListObject final : public Object {
public:
    ListObject() = default;
    explicit ListObject(std::vector<T> items) : items_(std::move(items)) {}

    int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    // decltype(auto) passes on whatever the vector returns. For bool that is a proxy object by
    // value, to which a plain T& could not bind.
    decltype(auto) operator[](int32_t i) { return items_[Check(i)]; }
    decltype(auto) operator[](int32_t i) const { return items_[Check(i)]; }
    void Add(T item) { items_.push_back(std::move(item)); }
    void Insert(int32_t index, T item) {
        // Index equal to Count is allowed and appends, which is why Check is not used here: a list
        // of 3 accepts 0 to 3.
        if (index < 0 || index > Count()) ThrowIndex();
        items_.insert(items_.begin() + index, std::move(item));
    }
    // Check throws before the iterator is formed, so an invalid index leaves the list unchanged.
    void RemoveAt(int32_t index) { items_.erase(items_.begin() + static_cast<ptrdiff_t>(Check(index))); }
    // Removes the first equal item only; later duplicates stay and move down by one.
    bool Remove(const T& item) {
        const int32_t i = IndexOf(item);
        if (i < 0) return false;
        RemoveAt(i);
        return true;
    }
    // Linear search from the front; -1 means that no item is equal.
    int32_t IndexOf(const T& item) const {
        for (size_t i = 0; i < items_.size(); ++i) {
            if (Reflection::detail::KeyEqual<T>()(items_[i], item)) return static_cast<int32_t>(i);
        }
        return -1;
    }
    bool Contains(const T& item) const { return IndexOf(item) >= 0; }
    void Clear() { items_.clear(); }
    // Direct access to the storage; indexing this vector bypasses the range check of operator[].
    std::vector<T>& Items() { return items_; }
    const std::vector<T>& Items() const { return items_; }
    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

    const Reflection::TypeInfo& GetType() const override { return Reflection::TypeOf<List<T>>(); }

private:
    // Shared by Insert and Check, so both report a bad index with the same message and argument
    // name.
    [[noreturn]] static void ThrowIndex() {
        throw ArgumentOutOfRangeException(
            "Index was out of range. Must be non-negative and less than the size of the collection.", "index");
    }
    size_t Check(int32_t i) const {
        if (i < 0 || i >= Count()) ThrowIndex();
        return static_cast<size_t>(i);
    }
    std::vector<T> items_;
};

template <class T>
class List : public Handle<ListObject<T>> {
    using Base = Handle<ListObject<T>>;

public:
    using Element = T;
    using Base::Base;
    List() = default;

    // Braces list items here too: an int32_t List{3} has one item.
    List(std::initializer_list<T> items) : Base(std::make_shared<ListObject<T>>(std::vector<T>(items))) {}
    static List New() { return List(std::make_shared<ListObject<T>>()); }
    static List FromObject(const Ref<Object>& o) { return List(std::dynamic_pointer_cast<ListObject<T>>(o)); }
    static const Reflection::TypeInfo& ComposeType();

    int32_t Count() const { return this->Checked().Count(); }
    decltype(auto) operator[](int32_t i) const { return this->Checked()[i]; }
    auto begin() const { return this->Checked().begin(); }
    auto end() const { return this->Checked().end(); }
};

// ---------------------------------------------------------------------------------------------------------------
// Dictionaries: entries in insertion order (a removal closes the gap).

template <class K, class V>
class DictionaryObject final : public Object {
public:
    using Entry = std::pair<K, V>;

    int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
    // A present key: argument error.
    void Add(K key, V value) {
        // Checked before anything is stored, so a rejected key leaves the entries and the index as
        // they were.
        if (index_.count(key) != 0) {
            throw ArgumentException(fmt::format("An item with the same key has already been added. Key: {0}",
                                                Reflection::detail::KeyText(key)));
        }
        // The index takes a copy of the key before the next line moves it away, and the size
        // before the append is the position of the new entry.
        index_.emplace(key, entries_.size());
        entries_.emplace_back(std::move(key), std::move(value));
    }
    // Like Add, but a present key returns false and keeps its old value.
    bool TryAdd(K key, V value) {
        if (index_.count(key) != 0) return false;
        index_.emplace(key, entries_.size());
        entries_.emplace_back(std::move(key), std::move(value));
        return true;
    }
    // Adds or replaces.
    void Set(K key, V value) {
        auto it = index_.find(key);
        if (it != index_.end()) {
            // Only the value changes: the entry keeps its place in the order and its original key.
            entries_[it->second].second = std::move(value);
        } else {
            index_.emplace(key, entries_.size());
            entries_.emplace_back(std::move(key), std::move(value));
        }
    }
    // A missing key: key-not-found.
    V& operator[](const K& key) {
        // A lookup never inserts, unlike operator[] of std::unordered_map. The returned reference
        // points into the vector, so adding or removing entries may invalidate it.
        auto it = index_.find(key);
        if (it == index_.end()) {
            throw KeyNotFoundException(fmt::format("The given key '{0}' was not present in the dictionary.",
                                                   Reflection::detail::KeyText(key)));
        }
        return entries_[it->second].second;
    }
    // The mutable overload changes nothing itself, so sharing it is harmless and the result is
    // const again.
    const V& operator[](const K& key) const { return const_cast<DictionaryObject&>(*this)[key]; }
    bool ContainsKey(const K& key) const { return index_.count(key) != 0; }
    // Leaves value untouched when the key is missing.
    bool TryGetValue(const K& key, V& value) const {
        auto it = index_.find(key);
        if (it == index_.end()) return false;
        value = entries_[it->second].second;
        return true;
    }
    bool Remove(const K& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return false;
        // Copied out first, because erasing from the index invalidates the iterator.
        const size_t pos = it->second;
        index_.erase(it);
        entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(pos));
        // Entries behind the gap moved down by one, so their stored positions must follow.
        // Removing A from A=0, B=1, C=2 leaves B=0, C=1. This visits the whole index, so a removal
        // costs time in proportion to the size.
        for (auto& [k, i] : index_) {
            if (i > pos) --i;
        }
        return true;
    }
    void Clear() {
        entries_.clear();
        index_.clear();
    }
    const std::vector<Entry>& Entries() const { return entries_; }
    // Read-only, because a key changed in place would no longer match its copy in the index.
    auto begin() const { return entries_.cbegin(); }
    auto end() const { return entries_.cend(); }

    const Reflection::TypeInfo& GetType() const override { return Reflection::TypeOf<Dictionary<K, V>>(); }

private:
    // Holds the order and the values. Each entry has exactly one key in index_, mapped to its
    // position here.
    std::vector<Entry> entries_;
    std::unordered_map<K, size_t, Reflection::detail::KeyHash<K>, Reflection::detail::KeyEqual<K>> index_;
};

template <class K, class V>
class Dictionary : public Handle<DictionaryObject<K, V>> {
    using Base = Handle<DictionaryObject<K, V>>;

public:
    using Key = K;
    using Mapped = V;
    using Base::Base;
    Dictionary() = default;

    static Dictionary New() { return Dictionary(std::make_shared<DictionaryObject<K, V>>()); }
    // A null reference, or a dictionary with other key or value types, gives a null handle.
    static Dictionary FromObject(const Ref<Object>& o) {
        return Dictionary(std::dynamic_pointer_cast<DictionaryObject<K, V>>(o));
    }
    static const Reflection::TypeInfo& ComposeType();

    int32_t Count() const { return this->Checked().Count(); }
    auto begin() const { return this->Checked().begin(); }
    auto end() const { return this->Checked().end(); }
};

// ---------------------------------------------------------------------------------------------------------------
// Sets (insertion order), queues (front first) and stacks (top first).

template <class T>
class HashSetObject final : public Object {
public:
    int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    // False for an item already present; the first one stays in its place.
    bool Add(T item) {
        if (index_.count(item) != 0) return false;
        // As in the dictionary, the item is copied into the index before it is moved, and the old
        // size is its position.
        index_.emplace(item, items_.size());
        items_.push_back(std::move(item));
        return true;
    }
    bool Contains(const T& item) const { return index_.count(item) != 0; }
    bool Remove(const T& item) {
        auto it = index_.find(item);
        if (it == index_.end()) return false;
        // Saved before the iterator is invalidated by the erase.
        const size_t pos = it->second;
        index_.erase(it);
        items_.erase(items_.begin() + static_cast<ptrdiff_t>(pos));
        // Shifts the positions behind the gap, so that index_ again matches items_.
        for (auto& [k, i] : index_) {
            if (i > pos) --i;
        }
        return true;
    }
    void Clear() {
        // Both containers are emptied together; leftover index entries would point to positions
        // that no longer exist.
        items_.clear();
        index_.clear();
    }
    auto begin() const { return items_.cbegin(); }
    auto end() const { return items_.cend(); }

    const Reflection::TypeInfo& GetType() const override { return Reflection::TypeOf<HashSet<T>>(); }

private:
    std::vector<T> items_;
    // Maps each item to its position in items_.
    std::unordered_map<T, size_t, Reflection::detail::KeyHash<T>, Reflection::detail::KeyEqual<T>> index_;
};

template <class T>
class HashSet : public Handle<HashSetObject<T>> {
    using Base = Handle<HashSetObject<T>>;

public:
    using Element = T;
    using Base::Base;
    HashSet() = default;

    HashSet(std::initializer_list<T> items) : Base(std::make_shared<HashSetObject<T>>()) {
        // Goes through Add, so repeats are dropped: {3, 1, 3} gives 3, 1 with a Count of 2.
        for (const T& item : items)
            this->object_->Add(item);
    }
    static HashSet New() { return HashSet(std::make_shared<HashSetObject<T>>()); }
    static HashSet FromObject(const Ref<Object>& o) { return HashSet(std::dynamic_pointer_cast<HashSetObject<T>>(o)); }
    static const Reflection::TypeInfo& ComposeType();

    int32_t Count() const { return this->Checked().Count(); }
    auto begin() const { return this->Checked().begin(); }
    auto end() const { return this->Checked().end(); }
};

template <class T>
class QueueObject final : public Object {
public:
    int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    void Enqueue(T item) { items_.push_back(std::move(item)); }
    // Empty: invalid-operation.
    T Dequeue() {
        // Copies the front item before the pop destroys it. Peek throws on an empty queue, so
        // pop_front is not reached then.
        T front = Peek();
        items_.pop_front();
        return front;
    }
    // The reference is valid only until the item is removed.
    const T& Peek() const {
        if (items_.empty()) throw InvalidOperationException("Queue empty.");
        return items_.front();
    }
    bool TryDequeue(T& item) {
        // Tested here so that an empty queue returns false and leaves item alone instead of
        // throwing from Peek.
        if (items_.empty()) return false;
        item = Dequeue();
        return true;
    }
    void Clear() { items_.clear(); }
    auto begin() const { return items_.cbegin(); }
    auto end() const { return items_.cend(); }

    const Reflection::TypeInfo& GetType() const override { return Reflection::TypeOf<Queue<T>>(); }

private:
    std::deque<T> items_;
};

template <class T>
class Queue : public Handle<QueueObject<T>> {
    using Base = Handle<QueueObject<T>>;

public:
    using Element = T;
    using Base::Base;
    Queue() = default;

    static Queue New() { return Queue(std::make_shared<QueueObject<T>>()); }
    static Queue FromObject(const Ref<Object>& o) { return Queue(std::dynamic_pointer_cast<QueueObject<T>>(o)); }
    static const Reflection::TypeInfo& ComposeType();

    int32_t Count() const { return this->Checked().Count(); }
    auto begin() const { return this->Checked().begin(); }
    auto end() const { return this->Checked().end(); }
};

template <class T>
class StackObject final : public Object {
public:
    int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    // The front of the deque is the top, so pushing 1, 2, 3 enumerates as 3, 2, 1.
    void Push(T item) { items_.push_front(std::move(item)); }
    // Empty: invalid-operation.
    T Pop() {
        // Copied before the pop, and Peek has already refused an empty stack.
        T top = Peek();
        items_.pop_front();
        return top;
    }
    const T& Peek() const {
        if (items_.empty()) throw InvalidOperationException("Stack empty.");
        return items_.front();
    }
    // Puts an item below all others, so that adding the items of an enumeration in order rebuilds the stack.
    void AddBottom(T item) { items_.push_back(std::move(item)); }
    void Clear() { items_.clear(); }
    // Top first.
    auto begin() const { return items_.cbegin(); }
    auto end() const { return items_.cend(); }

    const Reflection::TypeInfo& GetType() const override { return Reflection::TypeOf<Stack<T>>(); }

private:
    // Top at the front. A deque serves here because Push works at the front and AddBottom at the
    // back, both in constant time.
    std::deque<T> items_;
};

template <class T>
class Stack : public Handle<StackObject<T>> {
    using Base = Handle<StackObject<T>>;

public:
    using Element = T;
    using Base::Base;
    Stack() = default;

    static Stack New() { return Stack(std::make_shared<StackObject<T>>()); }
    static Stack FromObject(const Ref<Object>& o) { return Stack(std::dynamic_pointer_cast<StackObject<T>>(o)); }
    static const Reflection::TypeInfo& ComposeType();

    int32_t Count() const { return this->Checked().Count(); }
    auto begin() const { return this->Checked().begin(); }
    auto end() const { return this->Checked().end(); }
};

// ---------------------------------------------------------------------------------------------------------------
// Record composition.

namespace Reflection::detail {

// A collection counts as data only if each of its argument types does; one without the flag makes
// the result 0.
inline uint32_t DataFlagOf(std::initializer_list<const TypeInfo*> args) {
    for (const TypeInfo* a : args) {
        if (!a->Is(TypeFlag::DataType)) return 0;
    }
    return TypeFlag::DataType;
}

// With ClearOf and ForEachOf, a plain function whose address fits the CollectionOps table; the
// object's real type is checked on each call.
template <class O>
int32_t CountOf(const Object& o) {
    return CollectionCast<O>(o).Count();
}

template <class O>
void ClearOf(Object& o) {
    CollectionCast<O>(o).Clear();
}

// Hands out each item as a Value in the collection's own order: the front first for a queue, the
// top first for a stack.
template <class O>
void ForEachOf(const Object& o, FunctionRef<void(const Value&)> f) {
    using T = typename std::remove_cvref_t<decltype(*CollectionCast<O>(o).begin())>;
    for (const auto& item : CollectionCast<O>(o))
        f(Value::From(static_cast<T>(item)));
}

// One table per element type, built on the first call and then shared, so item must be the record
// of T. Arrays have a fixed length, so add and clear are not filled in; a caller creates the array
// at full length and uses set.
template <class T>
const CollectionOps& ArrayOps(const TypeInfo& item) {
    using O = ArrayObject<T>;
    static const CollectionOps ops = [&] {
        CollectionOps c;
        c.kind = CollectionKind::Array;
        c.item = &item;
        c.count = [](const Object& o) { return CollectionCast<O>(o).Length(); };
        // A negative count is refused by the ArrayObject constructor as an overflow.
        c.create = [](int32_t n) { return Value::FromObject(std::make_shared<O>(n)); };
        c.get = [](const Object& o, int32_t i) { return Value::From(static_cast<T>(CollectionCast<O>(o)[i])); };
        // Converts the Value to T; the array's own index check applies.
        c.set = [](Object& o, int32_t i, const Value& v) { CollectionCast<O>(o)[i] = v.To<T>(); };
        c.for_each = &ForEachOf<O>;
        return c;
    }();
    return ops;
}

template <class T>
const CollectionOps& ListOps(const TypeInfo& item) {
    using O = ListObject<T>;
    static const CollectionOps ops = [&] {
        CollectionOps c;
        c.kind = CollectionKind::List;
        c.item = &item;
        c.count = &CountOf<O>;
        c.create = [](int32_t n) {
            // Checked before the cast to size_t, where a negative count would become huge.
            if (n < 0) throw ArgumentOutOfRangeException("Non-negative number required.", "count");
            // The list starts with n default items, not just capacity for them. After create(3)
            // the Count is 3: set fills places 0 to 2, and add would append a fourth.
            return Value::FromObject(std::make_shared<O>(std::vector<T>(static_cast<size_t>(n))));
        };
        c.get = [](const Object& o, int32_t i) { return Value::From(static_cast<T>(CollectionCast<O>(o)[i])); };
        c.set = [](Object& o, int32_t i, const Value& v) { CollectionCast<O>(o)[i] = v.To<T>(); };
        c.add = [](Object& o, const Value& v) { CollectionCast<O>(o).Add(v.To<T>()); };
        c.clear = &ClearOf<O>;
        c.for_each = &ForEachOf<O>;
        return c;
    }();
    return ops;
}

// Table for sets, queues and stacks, which differ only in their kind and in how an item is added.
// There is no get or set, since these have no access by index; items are read through for_each.
// The static keeps the add function of the first call, so a given combination must always come
// with the same one.
template <class O, class T, CollectionKind Kind>
const CollectionOps& SequenceOps(const TypeInfo& item, void (*add)(Object&, const Value&)) {
    static const CollectionOps ops = [&] {
        CollectionOps c;
        c.kind = Kind;
        c.item = &item;
        c.count = &CountOf<O>;
        // The count is ignored: the collection starts empty and grows through add.
        c.create = [](int32_t) { return Value::FromObject(std::make_shared<O>()); };
        c.add = add;
        c.clear = &ClearOf<O>;
        c.for_each = &ForEachOf<O>;
        return c;
    }();
    return ops;
}

template <class K, class V>
const CollectionOps& DictionaryOps(const TypeInfo& key, const TypeInfo& value) {
    using O = DictionaryObject<K, V>;
    static const CollectionOps ops = [&] {
        CollectionOps c;
        c.kind = CollectionKind::Dictionary;
        // For a dictionary, item describes the keys and value the mapped values.
        c.item = &key;
        c.value = &value;
        c.count = &CountOf<O>;
        c.create = [](int32_t) { return Value::FromObject(std::make_shared<O>()); };
        // Uses Add and not Set, so filling in a key that is already present raises the argument
        // error.
        c.add_pair = [](Object& o, const Value& k, const Value& v) { CollectionCast<O>(o).Add(k.To<K>(), v.To<V>()); };
        c.clear = &ClearOf<O>;
        // Visits pairs in insertion order, so adding them to a new dictionary in that sequence
        // rebuilds the same order.
        c.for_each_pair = [](const Object& o, FunctionRef<void(const Value&, const Value&)> f) {
            for (const auto& [k, v] : CollectionCast<O>(o))
                f(Value::From(k), Value::From(v));
        };
        return c;
    }();
    return ops;
}

// The common part of a composed collection record.
inline void InitCollection(TypeInfo& t, const TypeInfo& first_arg, std::string cpp_name) {
    t.code = TypeCode::Object;
    t.cpp_name = std::move(cpp_name);
    t.cpp_header = "runtime/reflection/collections.h";
    // An array keeps the module of its element type; InitGeneric replaces this with the module of
    // the generic definition.
    t.module = first_arg.module;
    // The text of a collection is its type name, such as "System.Int32[]", not its items.
    t.to_string = [](const Value& v) { return v.Type()->full_name; };
}

// Makes an empty collection; O is the object class, whose reference the Value carries.
template <class O>
Value CreateCollection() {
    return Value::FromObject(std::make_shared<O>());
}

// Fills what the generic collections have in common; the caller then adds the CollectionOps table.
// args must not be empty, because its first element is read.
template <class O>
void InitGeneric(TypeInfo& t, std::string_view definition, std::vector<const TypeInfo*> args, std::string cpp_name) {
    // Has to run before args is moved into the record further down.
    InitCollection(t, *args.front(), std::move(cpp_name));
    const TypeInfo& def = CoreType(definition);
    t.flags = TypeFlag::Class | TypeFlag::Generic | TypeFlag::DefaultCtor | TypeFlag::DataType;
    for (const TypeInfo* a : args) {
        // DataType is assumed at first and cleared when an argument lacks it, the same rule that
        // DataFlagOf applies to arrays.
        if (!a->Is(TypeFlag::DataType)) t.flags &= ~static_cast<uint32_t>(TypeFlag::DataType);
    }
    t.base = &CoreType("System.Object");
    t.module = def.module;
    t.generic_definition = &def;
    t.generic_arity = def.generic_arity;
    t.generic_args = std::move(args);
    t.create = &CreateCollection<O>;
}

}  // namespace Reflection::detail

template <class T>
const Reflection::TypeInfo& Array<T>::ComposeType() {
    Reflection::detail::CheckElement<T>();
    using namespace Reflection;
    // The element's record comes first, since the name is built from it; nesting works the same
    // way, so an array of int32_t arrays is "System.Int32[][]".
    const TypeInfo& e = TypeOf<T>();
    return TypeRegistry::Instance().Compose(typeid(Array<T>), e.full_name + "[]", [&](TypeInfo& t) {
        detail::InitCollection(t, e, "::Net::Array<" + e.cpp_name + ">");
        // Neither DefaultCtor nor a create function is set, because an array cannot be made
        // without a length; the table's create takes one.
        t.flags = TypeFlag::Class | TypeFlag::Array | detail::DataFlagOf({&e});
        t.base = &detail::CoreType("System.Array");
        t.element = &e;
        t.collection = &detail::ArrayOps<T>(e);
    });
}

template <class T>
const Reflection::TypeInfo& List<T>::ComposeType() {
    Reflection::detail::CheckElement<T>();
    using namespace Reflection;
    const TypeInfo& e = TypeOf<T>();
    // The digit after the backtick is the number of type arguments, 1 here and 2 for the
    // dictionary.
    constexpr std::string_view def = "System.Collections.Generic.List`1";
    const TypeInfo* args[] = {&e};
    // Registered under the handle type, the same type that ListObject::GetType asks for.
    return TypeRegistry::Instance().Compose(typeid(List<T>), TypeRegistry::ComposeName(def, args), [&](TypeInfo& t) {
        detail::InitGeneric<ListObject<T>>(t, def, {&e}, "::Net::List<" + e.cpp_name + ">");
        t.collection = &detail::ListOps<T>(e);
    });
}

template <class K, class V>
const Reflection::TypeInfo& Dictionary<K, V>::ComposeType() {
    // Key and value types are checked separately, as either could bring in a refused type.
    Reflection::detail::CheckElement<K>();
    Reflection::detail::CheckElement<V>();
    using namespace Reflection;
    const TypeInfo& k = TypeOf<K>();
    const TypeInfo& v = TypeOf<V>();
    constexpr std::string_view def = "System.Collections.Generic.Dictionary`2";
    // Key before value: the composed name, generic_args and the C++ name below must agree on this
    // order.
    const TypeInfo* args[] = {&k, &v};
    return TypeRegistry::Instance().Compose(
        typeid(Dictionary<K, V>), TypeRegistry::ComposeName(def, args), [&](TypeInfo& t) {
            detail::InitGeneric<DictionaryObject<K, V>>(t, def, {&k, &v},
                                                        "::Net::Dictionary<" + k.cpp_name + ", " + v.cpp_name + ">");
            t.collection = &detail::DictionaryOps<K, V>(k, v);
        });
}

template <class T>
const Reflection::TypeInfo& HashSet<T>::ComposeType() {
    Reflection::detail::CheckElement<T>();
    using namespace Reflection;
    const TypeInfo& e = TypeOf<T>();
    constexpr std::string_view def = "System.Collections.Generic.HashSet`1";
    const TypeInfo* args[] = {&e};
    return TypeRegistry::Instance().Compose(typeid(HashSet<T>), TypeRegistry::ComposeName(def, args), [&](TypeInfo& t) {
        detail::InitGeneric<HashSetObject<T>>(t, def, {&e}, "::Net::HashSet<" + e.cpp_name + ">");
        // The result of Add is discarded, so a duplicate item is dropped without an error when a
        // set is filled this way.
        t.collection = &detail::SequenceOps<HashSetObject<T>, T, CollectionKind::Collection>(
            e, [](Object& o, const Value& v) { detail::CollectionCast<HashSetObject<T>>(o).Add(v.To<T>()); });
    });
}

template <class T>
const Reflection::TypeInfo& Queue<T>::ComposeType() {
    Reflection::detail::CheckElement<T>();
    using namespace Reflection;
    const TypeInfo& e = TypeOf<T>();
    constexpr std::string_view def = "System.Collections.Generic.Queue`1";
    const TypeInfo* args[] = {&e};
    return TypeRegistry::Instance().Compose(typeid(Queue<T>), TypeRegistry::ComposeName(def, args), [&](TypeInfo& t) {
        detail::InitGeneric<QueueObject<T>>(t, def, {&e}, "::Net::Queue<" + e.cpp_name + ">");
        // Enqueue appends at the back, so adding the items in enumeration order rebuilds the same
        // queue.
        t.collection = &detail::SequenceOps<QueueObject<T>, T, CollectionKind::EnumerableOnly>(
            e, [](Object& o, const Value& v) { detail::CollectionCast<QueueObject<T>>(o).Enqueue(v.To<T>()); });
    });
}

template <class T>
const Reflection::TypeInfo& Stack<T>::ComposeType() {
    Reflection::detail::CheckElement<T>();
    using namespace Reflection;
    const TypeInfo& e = TypeOf<T>();
    constexpr std::string_view def = "System.Collections.Generic.Stack`1";
    const TypeInfo* args[] = {&e};
    return TypeRegistry::Instance().Compose(typeid(Stack<T>), TypeRegistry::ComposeName(def, args), [&](TypeInfo& t) {
        detail::InitGeneric<StackObject<T>>(t, def, {&e}, "::Net::Stack<" + e.cpp_name + ">");
        // Enumeration gives the top first, so each further item belongs below the previous ones.
        // Adding 3, 2, 1 restores a stack with 3 on top, whereas Push would leave 1 there.
        t.collection = &detail::SequenceOps<StackObject<T>, T, CollectionKind::EnumerableOnly>(
            e, [](Object& o, const Value& v) { detail::CollectionCast<StackObject<T>>(o).AddBottom(v.To<T>()); });
    });
}

}  // namespace Net
