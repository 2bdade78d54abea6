#pragma once
// Public members of engine object types by name: methods, fields and properties that a type publishes for calls
// by name (the array helpers' InvokeMethod, SetField and SetProperty). Values travel as std::any and must hold
// exactly the member's type. A type sees the members published for it and, through Base, for a base type.
//
//   Engine::Members::Of<Enemy>().Base<Engine::Script>()
//       .Field<&Enemy::speed>("speed")
//       .Property<&Enemy::SetHealth>("health")
//       .Method("Hit", [](Enemy& e, std::span<const std::any> args) { e.Hit(std::any_cast<int>(args[0])); });
//
// Publish on the main thread, before the calls by name.

#include <any>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>

#include "engine/object.h"

namespace Engine {

class Members {
public:
    using MethodFn = std::function<void(Object&, std::span<const std::any>)>;
    using SetterFn = std::function<void(Object&, const std::any&)>;

    struct Table {
        std::map<std::string, MethodFn, std::less<>> methods;
        std::map<std::string, SetterFn, std::less<>> fields;
        std::map<std::string, SetterFn, std::less<>> properties;
    };

    template <class T>
    class Builder {
    public:
        explicit Builder(Table& table) : table_(&table) {}
        template <class B>
        Builder& Base() {
            const Table* base = Members::Find(typeid(B));
            if (base) {
                table_->methods.insert(base->methods.begin(), base->methods.end());
                table_->fields.insert(base->fields.begin(), base->fields.end());
                table_->properties.insert(base->properties.begin(), base->properties.end());
            }
            return *this;
        }
        template <class F>
        Builder& Method(std::string name, F f) {
            table_->methods[std::move(name)] = [f](Object& o, std::span<const std::any> args) {
                f(static_cast<T&>(o), args);
            };
            return *this;
        }
        template <auto M>
        Builder& Field(std::string name) {
            table_->fields[std::move(name)] = [](Object& o, const std::any& v) {
                using V = std::remove_cvref_t<decltype(static_cast<T&>(o).*M)>;
                static_cast<T&>(o).*M = std::any_cast<const V&>(v);
            };
            return *this;
        }
        // A setter member function taking the value.
        template <auto Set>
        Builder& Property(std::string name) {
            table_->properties[std::move(name)] = [](Object& o, const std::any& v) { SetThrough<Set>(o, v); };
            return *this;
        }

    private:
        template <auto Set, class C, class V>
        static void Apply(Object& o, const std::any& v, void (C::*)(V)) {
            (static_cast<T&>(o).*Set)(std::any_cast<const std::remove_cvref_t<V>&>(v));
        }
        template <auto Set>
        static void SetThrough(Object& o, const std::any& v) {
            Apply<Set>(o, v, Set);
        }
        Table* table_;
    };

    // The table of T, made on first use.
    template <class T>
    static Builder<T> Of() {
        return Builder<T>(Get(typeid(T)));
    }
    // The published table of a type; nullptr when nothing was published for it.
    static const Table* Find(std::type_index type);

    static void Reset();

private:
    static Table& Get(std::type_index type);
};

}  // namespace Engine
