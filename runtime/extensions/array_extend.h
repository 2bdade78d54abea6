#pragma once
// Helpers on arrays, lists and sets, offered as extension operations. "Array" is Net::Array<T> (a
// shared handle: operations that replace the array assign the handle the caller passes), "list" Net::List<T>;
// std::vector<T> serves as either (as a list where the two differ: ClearObjects empties it). Indexes outside the
// collection are the collections' own range errors.
//
// The helpers on engine objects take collections of pointers to them or of Engine::Ref to them (Net::Array and
// Net::List hold Refs: they take no pointers); null items (and
// Refs to destroyed objects) are skipped. A scene object is switched by SetActives itself, a script by its scene
// object; other items are skipped. SetEnableds and its kin set scripts only. Calls by name (InvokeMethod, SetField,
// SetProperty) go through the members the element type published (engine/members.h): a name it did not publish is
// an argument error, a value of another type an invalid-cast error.

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include <any>
#include <initializer_list>
#include <span>
#include <string_view>
#include <typeinfo>

#include <fmt/format.h>

#include "containers/exception.h"
#include "engine/members.h"
#include "engine/scene_object.h"
#include "engine/ui.h"
#include "runtime/reflection/collections.h"
#include "runtime/security/random_helper.h"

class ArrayExtend {
public:
    // The array is replaced by a new one, one longer, with `item` at the end.
    template <class T>
    static void Add(Net::Array<T>& self, T item) {
        const int32_t n = self.IsNull() ? 0 : self.Length();
        Net::Array<T> grown = Net::Array<T>::New(n + 1);
        for (int32_t i = 0; i < n; ++i)
            grown[i] = self[i];
        grown[n] = std::move(item);
        self = std::move(grown);
    }
    template <class T>
    static void Add(std::vector<T>& self, T item) {
        self.push_back(std::move(item));
    }

    // Removes the first item equal to `item` (the element type's default equality); nothing when absent.
    template <class T>
    static void Remove(Net::Array<T>& self, const T& item) {
        const int32_t i = IndexOf(self, item);
        if (i >= 0) RemoveAt(self, i);
    }
    template <class T>
    static void Remove(std::vector<T>& self, const T& item) {
        const int32_t i = IndexOf(self, item);
        if (i >= 0) RemoveAt(self, i);
    }

    // Moves the items after `index` one place toward the front inside the old array (its last slot keeps its
    // item), then replaces the array by a new one of the first length - 1 items. An index outside the array:
    // argument-out-of-range naming "index".
    template <class T>
    static void RemoveAt(Net::Array<T>& self, int32_t index) {
        const int32_t n = self.Length();
        CheckIndex(index, n);
        for (int32_t i = index; i + 1 < n; ++i)
            self[i] = self[i + 1];
        Net::Array<T> shrunk = Net::Array<T>::New(n - 1);
        for (int32_t i = 0; i < n - 1; ++i)
            shrunk[i] = self[i];
        self = std::move(shrunk);
    }
    template <class T>
    static void RemoveAt(std::vector<T>& self, int32_t index) {
        CheckIndex(index, static_cast<int32_t>(self.size()));
        self.erase(self.begin() + index);
    }

    // The first item for which `func` is true, else the default value.
    template <class C, class F>
    static auto Find(const C& self, F&& func) {
        std::remove_cvref_t<decltype(*std::begin(self))> found{};
        Find(self, std::forward<F>(func), found);
        return found;
    }
    // True and the first matching item, else false and the default value.
    template <class C, class F, class T>
    static bool Find(const C& self, F&& func, T& item) {
        for (const auto& x : self) {
            if (func(x)) {
                item = x;
                return true;
            }
        }
        item = T{};
        return false;
    }

    // Calls `action` with each item in order (a set in its enumeration order).
    template <class C, class F>
    requires std::invocable < F&, const std::remove_cvref_t<decltype(*std::begin(std::declval<const C&>()))>
    & > static void For(const C& self, F&& action) {
        for (const auto& x : self)
            action(x);
    }
    // Calls `action` with each position and its item.
    template <class T, class F>
    requires std::invocable<F&, int32_t, const T&>
    static void For(const Net::Array<T>& self, F&& action) {
        for (int32_t i = 0; i < self.Length(); ++i)
            action(i, self[i]);
    }
    // Calls `action` with each position from 0 (when it does not take an item).
    template <class T, class F>
    requires(std::invocable<F&, int32_t> && !std::invocable<F&, const T&>) static void For(const Net::Array<T>& self,
                                                                                           F&& action) {
        for (int32_t i = 0; i < self.Length(); ++i)
            action(i);
    }
    // The items from position `index` to the end.
    template <class T, class F>
    static void For(const Net::Array<T>& self, int32_t index, F&& action) {
        for (int32_t i = index; i < self.Length(); ++i)
            action(self[i]);
    }
    // The items from position `index` up to, not including, the end position `count`; nothing when index is not
    // below count.
    template <class T, class F>
    static void For(const Net::Array<T>& self, int32_t index, int32_t count, F&& action) {
        for (int32_t i = index; i < count; ++i)
            action(self[i]);
    }

    // The item at RandomHelper::Range(0, length); an empty array: index-out-of-range.
    template <class T>
    static T& Random(const Net::Array<T>& self) {
        return self[Net::Share::RandomHelper::Range(0, self.Length())];
    }

    // A new array of the set's members in enumeration order.
    template <class C>
    static auto ToArray(const C& set) {
        using T = std::remove_cvref_t<decltype(*std::begin(set))>;
        std::vector<T> items(std::begin(set), std::end(set));
        return Net::Array<T>::From(items);
    }
    // `count` bytes copied from position `index`. A range outside the array: argument-out-of-range.
    static Net::ByteArray ToArray(const Net::ByteArray& self, int32_t index, int32_t count);

    // ---- engine objects ----

    // Every item set to `active`; or only the items at positions [start, end).
    template <class C>
    static void SetActives(const C& items, bool active) {
        ForEachIndexed(items, [active](int32_t, Engine::Object* o) { SetActive(o, active); });
    }
    template <class C>
    static void SetActives(const C& items, bool active, int32_t start, int32_t end) {
        CheckRange(items, start, end);
        ForEachIndexed(items, [=](int32_t i, Engine::Object* o) {
            if (i >= start && i < end) SetActive(o, active);
        });
    }
    // The item at `index` gets `active`, every other item the opposite.
    template <class C>
    static void SetActiveAll(const C& items, bool active, int32_t index) {
        ForEachIndexed(items, [=](int32_t i, Engine::Object* o) { SetActive(o, i == index ? active : !active); });
    }
    // Items at positions [start, end) get `active`, every other item the opposite.
    template <class C>
    static void SetActiveAll(const C& items, bool active, int32_t start, int32_t end) {
        ForEachIndexed(items,
                       [=](int32_t i, Engine::Object* o) { SetActive(o, i >= start && i < end ? active : !active); });
    }
    template <class C>
    static void SetEnableds(const C& items, bool active) {
        ForEachIndexed(items, [active](int32_t, Engine::Object* o) { SetEnabled(o, active); });
    }
    template <class C>
    static void SetEnabledsAll(const C& items, bool active, int32_t index) {
        ForEachIndexed(items, [=](int32_t i, Engine::Object* o) { SetEnabled(o, i == index ? active : !active); });
    }
    template <class C>
    static void SetEnabledsAll(const C& items, bool active, int32_t start, int32_t end) {
        ForEachIndexed(items,
                       [=](int32_t i, Engine::Object* o) { SetEnabled(o, i >= start && i < end ? active : !active); });
    }

    // A list: destroys every item (for a component, its scene object), then empties the list.
    template <class T>
    static void ClearObjects(std::vector<T>& list) {
        for (auto& item : list)
            DestroyListItem(ObjectOf(item));
        list.clear();
    }
    template <class T>
    static void ClearObjects(Net::List<T>& list) {
        for (auto& item : list)
            DestroyListItem(ObjectOf(item));
        list->Clear();
    }
    // An array: destroys every item itself; the array keeps its items.
    template <class T>
    static void ClearObjects(const Net::Array<T>& array) {
        for (auto& item : array)
            Engine::Destroy(ObjectOf(item));
    }
    // A map: destroys every value, then empties the map.
    template <class M>
    requires requires(M m) {
        m.begin()->second;
        m.clear();
    }
    static void ClearObjects(M& map) {
        for (auto& entry : map)
            Engine::Destroy(ObjectOf(entry.second));
        map.clear();
    }
    template <class K, class V>
    static void ClearObjects(Net::Dictionary<K, V>& map) {
        for (auto& entry : map)
            Engine::Destroy(ObjectOf(entry.second));
        map->Clear();
    }

    // Destroys the scene object of every direct child. The destroys wait for the end of the frame, so the child
    // count holds still during the walk.
    static void ClearChildObjects(Engine::SceneObject& object) { ClearChildObjects(object.transform()); }
    static void ClearChildObjects(Engine::Transform& transform);
    // The layer of every direct child's scene object; the object itself and deeper descendants keep theirs.
    static void SetLayer(Engine::SceneObject& object, int32_t layer);

    template <class C>
    static void SetSprites(const C& images, Engine::Sprite* sprite) {
        for (const auto& item : images)
            if (auto* image = dynamic_cast<Engine::Image*>(ObjectOf(item))) image->sprite = sprite;
    }
    // Each toggle in order: on when its position is isOnIndex, then its value-changed event with that state.
    template <class C>
    static void SetIsOn(const C& toggles, int32_t isOnIndex) {
        ForEachIndexed(toggles, [isOnIndex](int32_t i, Engine::Object* o) {
            if (auto* toggle = dynamic_cast<Engine::Toggle*>(o)) {
                toggle->isOn = i == isOnIndex;
                toggle->onValueChanged.Invoke(toggle->isOn);
            }
        });
    }
    // The sibling position of every item's transform becomes offset plus the item's position in the list.
    template <class C>
    static void SortTransforms(const C& components, int32_t offset = 0) {
        ForEachIndexed(components, [offset](int32_t i, Engine::Object* o) {
            if (auto* c = dynamic_cast<Engine::Component*>(o)) c->transform().SetSiblingIndex(offset + i);
        });
    }

    // Looks the method up once, then calls it on every item with `pars`.
    template <class C>
    static void InvokeMethod(const C& items, std::string_view name, std::span<const std::any> pars = {}) {
        using E = ElementOf<C>;
        const auto* table = Engine::Members::Find(typeid(E));
        auto it = table ? table->methods.find(name) : decltype(table->methods.end()){};
        if (!table || it == table->methods.end()) throw MissingMember("method", name);
        ForEachTyped(items, [&](Engine::Object& o) { Cast([&] { it->second(o, pars); }); });
    }
    template <class C>
    static void InvokeMethod(const C& items, std::string_view name, std::initializer_list<std::any> pars) {
        InvokeMethod(items, name, std::span<const std::any>(pars.begin(), pars.size()));
    }
    template <class C>
    static void SetField(const C& items, std::string_view name, const std::any& value) {
        SetMember(items, name, value, &Engine::Members::Table::fields, "field");
    }
    template <class C>
    static void SetProperty(const C& items, std::string_view name, const std::any& value) {
        SetMember(items, name, value, &Engine::Members::Table::properties, "property");
    }

private:
    template <class X>
    static Engine::Object* ObjectOf(const X& item) {
        if constexpr (std::is_pointer_v<X>) {
            return item;
        } else {
            return item.get();
        }
    }
    template <class X>
    struct PointeeOf {
        using type = std::remove_cvref_t<decltype(*std::declval<const X&>().get())>;
    };
    template <class X>
    struct PointeeOf<X*> {
        using type = X;
    };
    template <class C>
    using ItemOf = std::remove_cvref_t<decltype(*std::begin(std::declval<const C&>()))>;
    template <class C>
    using ElementOf = typename PointeeOf<ItemOf<C>>::type;

    template <class C, class F>
    static void ForEachIndexed(const C& items, F&& f) {
        int32_t i = 0;
        for (const auto& item : items)
            f(i++, ObjectOf(item));
    }
    template <class C, class F>
    static void ForEachTyped(const C& items, F&& f) {
        for (const auto& item : items)
            if (Engine::Object* o = ObjectOf(item)) f(*o);
    }
    template <class C>
    static void CheckRange(const C& items, int32_t start, int32_t end) {
        int32_t n = 0;
        for ([[maybe_unused]] const auto& item : items)
            ++n;
        if (start < end && (start < 0 || end > n)) {  // an empty range touches nothing, as a loop over it
            throw Net::ArgumentOutOfRangeException(
                "Index was out of range. Must be non-negative and less than the size of the collection.", "index");
        }
    }
    static void SetActive(Engine::Object* o, bool active) {
        if (auto* so = dynamic_cast<Engine::SceneObject*>(o)) {
            so->Activate(active);
        } else if (auto* script = dynamic_cast<Engine::Script*>(o)) {
            script->object().Activate(active);
        }
    }
    static void SetEnabled(Engine::Object* o, bool active) {
        if (auto* script = dynamic_cast<Engine::Script*>(o)) script->SetEnabled(active);
    }
    static void DestroyListItem(Engine::Object* o) {
        if (auto* c = dynamic_cast<Engine::Component*>(o)) {
            Engine::Destroy(&c->object());
        } else {
            Engine::Destroy(o);
        }
    }
    static Net::ArgumentException MissingMember(const char* kind, std::string_view name) {
        return Net::ArgumentException(fmt::format("The element type has no public {0} \"{1}\".", kind, name), "name");
    }
    template <class F>
    static void Cast(F&& f) {
        try {
            f();
        } catch (const std::bad_any_cast&) {
            throw Net::InvalidCastException("Object of the given type cannot be converted to the member's type.");
        }
    }
    template <class C, class Map>
    static void SetMember(const C& items, std::string_view name, const std::any& value,
                          Map Engine::Members::Table::*which, const char* kind) {
        using E = ElementOf<C>;
        const auto* table = Engine::Members::Find(typeid(E));
        if (!table) throw MissingMember(kind, name);
        auto it = (table->*which).find(name);
        if (it == (table->*which).end()) throw MissingMember(kind, name);
        ForEachTyped(items, [&](Engine::Object& o) { Cast([&] { it->second(o, value); }); });
    }

    template <class C, class T>
    static int32_t IndexOf(const C& self, const T& item) {
        int32_t i = 0;
        for (const auto& x : self) {
            if (Net::Reflection::detail::KeyEqual<T>()(x, item)) return i;
            ++i;
        }
        return -1;
    }
    static void CheckIndex(int32_t index, int32_t size) {
        if (index < 0 || index >= size) {
            throw Net::ArgumentOutOfRangeException(
                "Index was out of range. Must be non-negative and less than the "
                "size of the collection.",
                "index");
        }
    }
};
