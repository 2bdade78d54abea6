/*
 * Turns compile-time descriptions of C++ types into TypeInfo records. ModuleBuilder fills a new
 * record, hands it to the registry and returns a builder that points at it, so later calls of the
 * chain edit the registered record in place. TypeBuilder keeps a type's own interfaces, members
 * and methods in front of the inherited ones, using counters that live in the builder and not in
 * the record. Accessors are stored as functions over an untyped self and Values, and the templates
 * in detail recover the C++ types from the member pointer. Calls that change a record go through
 * the registry's CheckWritable.
 */
#pragma once
// Registration of application types: a module builder per module, a type builder per type. See
// runtime/reflection/reflection.h for a worked example.
//
//   auto m = Net::Reflection::TypeRegistry::Instance().Module("MyGame");
//   m.Struct<Stats>("MyGame.Stats").Field<&Stats::level>("level");
//   m.Class<Player>("MyGame.Player");              // runs Player::Reflect(TypeBuilder<Player>&) when present
//   m.Enum<Team>("MyGame.Team").Member(Team::Red, "Red");
//   m.Factory<MyAdapter>("MyGame.MyAdapter");      // created by name, never from outside data
//
// Members keep the order of the builder calls, which is their declaration order for the serializers. A member's
// type is resolved with TypeOf when it is registered: an unregistered member type is invalid-operation at that
// point, and collection types are composed there. Attribute<A>(...) applies to the member, method or constructor
// registered last, or to the type when none is.

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "containers/exception.h"
#include "runtime/reflection/type_functions.h"
#include "runtime/reflection/type_info.h"
#include "runtime/reflection/type_registry.h"
#include "runtime/reflection/value.h"

namespace Net::Reflection {

namespace detail {

template <class>
struct MemberPointerTraits;
// For an inherited member, C is the class that declares it: with id declared in Entity,
// &Player::id has the type int32_t Entity::*. M keeps a const qualifier, from which AddField
// decides whether there is a setter.
template <class C, class M>
struct MemberPointerTraits<M C::*> {
    using Class = C;
    using Type = M;
};

// Left undefined, so that a signature matched by none of the specialisations below, such as a
// member function with a & qualifier, does not compile.
template <class F>
struct FunctionTraits;

// Args keeps the parameter types as declared, references included; the users strip them. Default
// arguments are not part of a function's type, so void Hit(int32_t, bool = true) has an arity of 2
// and a caller must pass both values.
template <bool Member, class C, class R, class... A>
struct FunctionShape {
    static constexpr bool is_member = Member;
    using Class = C;
    using Return = R;
    using Args = std::tuple<A...>;
    static constexpr size_t arity = sizeof...(A);
};

template <class R, class... A>
struct FunctionTraits<R (*)(A...)> : FunctionShape<false, void, R, A...> {};
// noexcept has been part of the function type since C++17, so each form needs a second
// specialisation.
template <class R, class... A>
struct FunctionTraits<R (*)(A...) noexcept> : FunctionShape<false, void, R, A...> {};
template <class R, class C, class... A>
struct FunctionTraits<R (C::*)(A...)> : FunctionShape<true, C, R, A...> {};
template <class R, class C, class... A>
struct FunctionTraits<R (C::*)(A...) const> : FunctionShape<true, C, R, A...> {};
template <class R, class C, class... A>
struct FunctionTraits<R (C::*)(A...) noexcept> : FunctionShape<true, C, R, A...> {};
template <class R, class C, class... A>
struct FunctionTraits<R (C::*)(A...) const noexcept> : FunctionShape<true, C, R, A...> {};

// `self` as Value::Data() gives it: the Net::Object of a class (or of a class implementing an interface), the
// struct itself otherwise.
template <class T>
T* SelfAs(void* self) {
    if constexpr (std::is_base_of_v<Object, T>) {
        Object* o = static_cast<Object*>(self);
        // C++ forbids a static_cast down from a virtual base. The requires expression detects a
        // class that derives from Object that way, and such a class takes the dynamic_cast
        // instead.
        if constexpr (requires(Object * p) { static_cast<T*>(p); }) {
            return static_cast<T*>(o);
        } else {
            return dynamic_cast<T*>(o);
        }
    } else if constexpr (std::is_polymorphic_v<T>) {
        // An interface has no Object base to cast down from. The dynamic_cast crosses from the
        // instance's Object part to its T part and gives null when the instance has no such part.
        return dynamic_cast<T*>(static_cast<Object*>(self));
    } else {
        return static_cast<T*>(self);
    }
}

template <class T>
const T* SelfAs(const void* self) {
    return SelfAs<T>(const_cast<void*>(self));
}

// Null stands for void, so code that reads a return type must test for it. A returned const
// Net::String& is recorded as plain Net::String.
template <class T>
const TypeInfo* ReturnTypeOf() {
    if constexpr (std::is_void_v<T>) {
        return nullptr;
    } else {
        return &TypeOf<std::remove_cvref_t<T>>();
    }
}

template <class Tuple>
struct ParameterTypes;
template <class... A>
struct ParameterTypes<std::tuple<A...>> {
    // Parameters lose const and references: (const Net::String&, int32_t) gives the records of
    // Net::String and int32_t. Decayed lists the same types in the same order and serves as
    // storage for the converted arguments.
    static std::vector<const TypeInfo*> Get() { return {&TypeOf<std::remove_cvref_t<A>>()...}; }
    using Decayed = std::tuple<std::remove_cvref_t<A>...>;
};

template <class Decayed, size_t... I>
Decayed UnboxArguments([[maybe_unused]] std::span<const Value> args, std::index_sequence<I...>) {
    // The braces make the conversions run from left to right. The indexes are not checked here, so
    // CheckArity must have passed before.
    return Decayed{args[I].template To<std::tuple_element_t<I, Decayed>>()...};
}

// A void call yields a default Value. Otherwise the result is converted while whatever the call
// refers to is still alive, which matters for functions that return a reference.
template <class R, class Call>
Value ReturnOf(Call&& call) {
    if constexpr (std::is_void_v<R>) {
        call();
        return Value();
    } else {
        return Value::From(call());
    }
}

// The count must match exactly. It is tested before a single argument is converted, so a wrong
// call has no side effects.
inline void CheckArity(std::span<const Value> args, size_t arity) {
    if (args.size() != arity) throw ArgumentException("Parameter count mismatch.");
}

// F is a template argument, so each registered function gets its own instance of this plain
// signature, whose address MethodInfo can keep. For Hit(int32_t) called with one Value holding 5,
// the arity 1 matches, `values` becomes a tuple with 5, self becomes a T*, and (target->*F)(5)
// runs.
template <class T, auto F>
Value InvokeFunction(void* self, std::span<const Value> args) {
    using Tr = FunctionTraits<decltype(F)>;
    using Decayed = typename ParameterTypes<typename Tr::Args>::Decayed;
    CheckArity(args, Tr::arity);
    // The converted arguments need a named home, because reference parameters bind to them during
    // the call. What a function writes into such a parameter stays in this tuple and does not
    // reach `args`.
    Decayed values = UnboxArguments<Decayed>(args, std::make_index_sequence<Tr::arity>());
    // decltype(auto) passes a returned reference through unchanged. It may point into `values`,
    // which outlives the conversion done in ReturnOf.
    return ReturnOf<typename Tr::Return>([&]() -> decltype(auto) {
        if constexpr (Tr::is_member) {
            using C = typename Tr::Class;
            // Self is first turned into a T and then converted up to C, the class that declares
            // the function, so inherited methods get the right address.
            C* target = SelfAs<T>(self);
            return std::apply([&](auto&... a) -> decltype(auto) { return (target->*F)(a...); }, values);
        } else {
            (void)self;
            return std::apply([&](auto&... a) -> decltype(auto) { return F(a...); }, values);
        }
    });
}

template <class T, class... A, size_t... I>
Value Construct(std::span<const Value> args, std::index_sequence<I...>) {
    // A class instance is created behind a shared handle and travels as a reference; any other T
    // is built as a temporary and goes into the Value by its own type.
    if constexpr (std::is_base_of_v<Object, T>) {
        return Value::FromObject(std::make_shared<T>(args[I].template To<A>()...));
    } else {
        return Value::From(T(args[I].template To<A>()...));
    }
}

std::string PropertySetterName(std::string_view name);

}  // namespace detail

// Describes one type through chained calls. Inherited entries may be added at any point of the
// chain, because own entries are inserted at a counted position and not at the end.
template <class T>
class TypeBuilder {
public:
    TypeBuilder(TypeRegistry& registry, TypeInfo& info) : registry_(&registry), info_(&info) {}
    // Two builders of one record would each keep their own counters and insert at stale positions,
    // so copying is off. A move carries the counters along; after it, go on with the target only.
    TypeBuilder(const TypeBuilder&) = delete;
    TypeBuilder& operator=(const TypeBuilder&) = delete;
    TypeBuilder(TypeBuilder&&) = default;
    TypeBuilder& operator=(TypeBuilder&&) = default;

    const TypeInfo& Info() const { return *info_; }

    // The registered base class; its interfaces, members and methods follow this type's own. At most once.
    template <class B>
    TypeBuilder& Base() {
        static_assert(std::is_base_of_v<B, T> && !std::is_same_v<B, T>, "Base<B> needs a C++ base class of T");
        registry_->CheckWritable();
        if (base_set_) throw InvalidOperationException(fmt::format("{0} already has a base.", info_->full_name));
        // The lookup can throw, so it runs before the record changes. What follows copies the
        // base's lists as they are now: entries added to the base afterwards do not reach this
        // type, so the base must be complete first.
        const TypeInfo& b = TypeOf<B>();
        base_set_ = true;
        info_->base = &b;
        // EngineObject is the one flag taken over; others, such as Abstract, describe the base
        // alone.
        info_->flags |= b.flags & TypeFlag::EngineObject;
        for (const TypeInfo* i : b.interfaces)
            AddInterface(i, false);
        // The base's entries go to the end. With Base<Entity>() first, the members are [id];
        // adding name and team then gives [name, id] and [name, team, id], the same order as
        // calling Base last.
        info_->members.insert(info_->members.end(), b.members.begin(), b.members.end());
        info_->methods.insert(info_->methods.end(), b.methods.begin(), b.methods.end());
        return *this;
    }

    // A registered interface that T implements (a C++ base of T), with the interfaces it extends.
    template <class I>
    TypeBuilder& Implements() {
        static_assert(std::is_base_of_v<I, T> && !std::is_same_v<I, T>, "Implements<I> needs a C++ base of T");
        registry_->CheckWritable();
        const TypeInfo& i = TypeOf<I>();
        if (!i.IsInterface()) {
            throw ArgumentException(fmt::format("{0} is not a registered interface.", i.full_name), "I");
        }
        // The interface comes before those it extends. One that is already listed, for instance
        // through Base, keeps its place.
        AddInterface(&i, true);
        for (const TypeInfo* inherited : i.interfaces)
            AddInterface(inherited, true);
        return *this;
    }

    // A data member, `cpp` being its C++ spelling for generated code (default: the name).
    template <auto M>
    TypeBuilder& Field(std::string_view name, std::string_view cpp = {}) {
        return AddField<M>(name, cpp, true);
    }
    // A non-public data member: listed for deep copy and member walks, never taken by the serializers' public
    // member lists. Name the pointer inside the class (a static Reflect function can).
    template <auto M>
    TypeBuilder& PrivateField(std::string_view name, std::string_view cpp = {}) {
        return AddField<M>(name, cpp, false);
    }

    // A property through member functions: Get() returning the value, Set(value) optional. The C++ spelling for
    // generated code defaults to "Name()" and "SetName".
    template <auto Get, auto Set = nullptr>
    TypeBuilder& Property(std::string_view name, std::string_view cpp_get = {}, std::string_view cpp_set = {}) {
        return AddProperty<Get, Set>(name, cpp_get, cpp_set, true);
    }
    template <auto Get, auto Set = nullptr>
    TypeBuilder& PrivateProperty(std::string_view name, std::string_view cpp_get = {}, std::string_view cpp_set = {}) {
        return AddProperty<Get, Set>(name, cpp_get, cpp_set, false);
    }

    // A member function of T (or of a base) or a static function; overloads are told apart by a cast:
    // Method<static_cast<void (Player::*)(int32_t)>(&Player::Hit)>("Hit").
    template <auto F>
    TypeBuilder& Method(std::string_view name) {
        return AddMethod<F>(name, true);
    }
    template <auto F>
    TypeBuilder& PrivateMethod(std::string_view name) {
        return AddMethod<F>(name, false);
    }

    template <class... A>
    TypeBuilder& Constructor() {
        registry_->CheckWritable();
        ConstructorInfo c;
        // The signature is spelled out by the caller, since C++ offers no pointer to a
        // constructor. Constructor<Net::String, int32_t>() needs a T that can be built from those
        // two values in that order.
        c.parameters = {&TypeOf<std::remove_cvref_t<A>>()...};
        // All the types are known from A, so the lambda captures nothing and does not depend on
        // the builder's lifetime.
        c.invoke = [](std::span<const Value> args) {
            detail::CheckArity(args, sizeof...(A));
            return detail::Construct<T, std::remove_cvref_t<A>...>(args, std::index_sequence_for<A...>());
        };
        info_->constructors.push_back(std::move(c));
        // From here on Attribute() refers to this constructor and is dropped; use TypeAttribute to
        // reach the type at this point of the chain.
        last_ = Last::Constructor;
        return *this;
    }

    // An attribute object A(args...) on the item registered last (or the type).
    template <class A, class... Args>
    TypeBuilder& Attribute(Args&&... args) {
        static_assert(std::is_base_of_v<Reflection::Attribute, A>, "attributes derive from Net::Reflection::Attribute");
        return AddAttribute(std::make_shared<const A>(std::forward<Args>(args)...));
    }
    TypeBuilder& AddAttribute(AttributePtr attribute) {
        registry_->CheckWritable();
        // Own entries sit in front, so the newest one is at the counter minus one and not at the
        // back: in [name, team, id] with two own members, index 1 is team. The subtraction cannot
        // go below zero, because last_ becomes Member or Method only after an insertion.
        switch (last_) {
            case Last::Type:
                info_->attributes.push_back(std::move(attribute));
                break;
            case Last::Member:
                info_->members[own_members_ - 1].attributes.push_back(std::move(attribute));
                break;
            case Last::Method:
                info_->methods[own_methods_ - 1].attributes.push_back(std::move(attribute));
                break;
            case Last::Constructor:
                break;  // constructors carry no attributes that anything reads
        }
        return *this;
    }
    // An attribute on the type itself, wherever the chain is.
    template <class A, class... Args>
    TypeBuilder& TypeAttribute(Args&&... args) {
        static_assert(std::is_base_of_v<Reflection::Attribute, A>, "attributes derive from Net::Reflection::Attribute");
        registry_->CheckWritable();
        info_->attributes.push_back(std::make_shared<const A>(std::forward<Args>(args)...));
        return *this;
    }

    // Flags are only added; a bit set by the ModuleBuilder cannot be cleared here.
    TypeBuilder& Flags(uint32_t flags) {
        registry_->CheckWritable();
        info_->flags |= flags;
        return *this;
    }
    TypeBuilder& CppName(std::string_view cpp_name) {
        registry_->CheckWritable();
        info_->cpp_name = std::string(cpp_name);
        return *this;
    }
    // Entries are appended without a look at the keys, so a repeated key leaves two entries in the
    // list.
    TypeBuilder& Extension(std::string key, std::shared_ptr<const void> value) {
        registry_->CheckWritable();
        info_->extensions.emplace_back(std::move(key), std::move(value));
        return *this;
    }

private:
    enum class Last { Type, Member, Method, Constructor };

    // Pointers are compared, which works because a type is represented by its one registered
    // record. An own interface goes behind the earlier own ones and before the inherited ones; an
    // inherited one goes to the end.
    void AddInterface(const TypeInfo* i, bool own) {
        auto& list = info_->interfaces;
        if (std::find(list.begin(), list.end(), i) != list.end()) return;
        if (own) {
            list.insert(list.begin() + static_cast<ptrdiff_t>(own_interfaces_++), i);
        } else {
            list.push_back(i);
        }
    }

    void InsertMember(MemberInfo m) {
        registry_->CheckWritable();
        // Only own members are compared, so a type may repeat a member name of its base. Both
        // entries then stay in the list, with the type's own one first.
        for (size_t i = 0; i < own_members_; ++i) {
            if (info_->members[i].name == m.name) {
                throw ArgumentException(fmt::format("{0} already has a member named {1}.", info_->full_name, m.name),
                                        "name");
            }
        }
        // Entries copied from a base keep the base as their declaring type; only those inserted
        // here name this record.
        m.declaring = info_;
        // The position is the count before the increment: with one own member in [name, id], the
        // new one lands at index 1, between them.
        info_->members.insert(info_->members.begin() + static_cast<ptrdiff_t>(own_members_++), std::move(m));
        last_ = Last::Member;
    }

    template <auto M>
    TypeBuilder& AddField(std::string_view name, std::string_view cpp, bool is_public) {
        static_assert(std::is_member_object_pointer_v<decltype(M)>, "Field takes a pointer to a data member");
        using Tr = detail::MemberPointerTraits<decltype(M)>;
        using C = typename Tr::Class;
        using F = std::remove_cv_t<typename Tr::Type>;
        static_assert(std::is_base_of_v<C, T> || std::is_same_v<C, T>, "the member belongs to another class");
        MemberInfo m;
        m.name = std::string(name);
        // This lookup throws for an unregistered type before InsertMember runs, so a failed call
        // leaves the member list as it was.
        m.declared = &TypeOf<F>();
        m.is_field = true;
        m.is_public = is_public;
        m.cpp_get = m.cpp_set = std::string(cpp.empty() ? name : cpp);
        // F(...) copies the member, so changing a struct obtained this way does not change the
        // object; it has to be written back through set.
        m.get = [](const void* self) -> Value { return Value::From(F(detail::SelfAs<T>(self)->*M)); };
        // A const member cannot be assigned, so it gets no set function and is marked as not
        // writable.
        if constexpr (!std::is_const_v<typename Tr::Type>) {
            m.set = [](void* self, const Value& v) { detail::SelfAs<T>(self)->*M = v.To<F>(); };
        } else {
            m.can_write = false;
        }
        InsertMember(std::move(m));
        return *this;
    }

    template <auto Get, auto Set>
    TypeBuilder& AddProperty(std::string_view name, std::string_view cpp_get, std::string_view cpp_set,
                             bool is_public) {
        using GetTr = detail::FunctionTraits<decltype(Get)>;
        static_assert(GetTr::is_member && GetTr::arity == 0,
                      "a property getter is a member function without "
                      "parameters");
        static_assert(std::is_base_of_v<typename GetTr::Class, T> || std::is_same_v<typename GetTr::Class, T>);
        using P = std::remove_cvref_t<typename GetTr::Return>;
        MemberInfo m;
        m.name = std::string(name);
        m.declared = &TypeOf<P>();
        m.is_field = false;
        m.is_public = is_public;
        m.cpp_get = cpp_get.empty() ? std::string(name) + "()" : std::string(cpp_get);
        m.get = [](const void* self) -> Value {
            // Dropping const allows getters that are not declared const; a getter that changes the
            // object will do so even through this read path.
            T* target = detail::SelfAs<T>(const_cast<void*>(self));
            return Value::From(P((target->*Get)()));
        };
        // Without a setter, Set is nullptr and its type is nullptr_t. The property is then
        // read-only and cpp_set is not filled in.
        if constexpr (std::is_same_v<decltype(Set), std::nullptr_t>) {
            m.can_write = false;
        } else {
            using SetTr = detail::FunctionTraits<decltype(Set)>;
            static_assert(SetTr::is_member && SetTr::arity == 1, "a property setter takes the value");
            // References and const are ignored in the comparison, so Net::String Name() const goes
            // with void SetName(const Net::String&), while an int32_t getter with an int64_t
            // setter does not compile.
            static_assert(std::is_same_v<std::remove_cvref_t<std::tuple_element_t<0, typename SetTr::Args>>, P>,
                          "the setter takes the getter's type");
            m.cpp_set = cpp_set.empty() ? detail::PropertySetterName(name) : std::string(cpp_set);
            m.set = [](void* self, const Value& v) { (detail::SelfAs<T>(self)->*Set)(v.To<P>()); };
        }
        InsertMember(std::move(m));
        return *this;
    }

    template <auto F>
    TypeBuilder& AddMethod(std::string_view name, bool is_public) {
        using Tr = detail::FunctionTraits<decltype(F)>;
        if constexpr (Tr::is_member) {
            static_assert(std::is_base_of_v<typename Tr::Class, T> || std::is_same_v<typename Tr::Class, T>,
                          "the method belongs to another class");
        }
        // Unlike members, methods are not checked for equal names, because overloads share one
        // name and differ in their parameters.
        registry_->CheckWritable();
        MethodInfo m;
        m.name = std::string(name);
        m.declaring = info_;
        m.return_type = detail::ReturnTypeOf<typename Tr::Return>();
        m.parameters = detail::ParameterTypes<typename Tr::Args>::Get();
        m.is_static = !Tr::is_member;
        m.is_public = is_public;
        m.invoke = &detail::InvokeFunction<T, F>;
        // As with members, own methods keep the order of the calls and stay ahead of those copied
        // from the base.
        info_->methods.insert(info_->methods.begin() + static_cast<ptrdiff_t>(own_methods_++), std::move(m));
        last_ = Last::Method;
        return *this;
    }

    // Both pointers are borrowed: the registry and the record must outlive the builder.
    TypeRegistry* registry_;
    TypeInfo* info_;
    // The first own_members_ entries of info_->members belong to this type and the rest are
    // inherited; the same holds for methods and interfaces. Inserting into those lists without
    // raising the counter would make AddAttribute hit the wrong entry.
    size_t own_members_ = 0;
    size_t own_methods_ = 0;
    size_t own_interfaces_ = 0;
    bool base_set_ = false;
    Last last_ = Last::Type;
};

template <class T>
using ClassBuilder = TypeBuilder<T>;

// It keeps no counters, as an enumeration inherits no entries, so copies of this builder are
// interchangeable, unlike those of TypeBuilder.
template <class E>
class EnumBuilder {
public:
    EnumBuilder(TypeRegistry& registry, TypeInfo& info) : registry_(&registry), info_(&info) {}

    const TypeInfo& Info() const { return *info_; }

    // A named value, for the text form and for tools.
    EnumBuilder& Member(E value, std::string_view name) {
        registry_->CheckWritable();
        // Values are stored as int64_t whatever the underlying type is. A uint64_t value above the
        // signed range wraps, so its maximum is kept as -1 and must be cast back before use.
        info_->enum_members.push_back(EnumMember{std::string(name), static_cast<int64_t>(value)});
        return *this;
    }
    template <class A, class... Args>
    EnumBuilder& Attribute(Args&&... args) {
        static_assert(std::is_base_of_v<Reflection::Attribute, A>, "attributes derive from Net::Reflection::Attribute");
        registry_->CheckWritable();
        info_->attributes.push_back(std::make_shared<const A>(std::forward<Args>(args)...));
        return *this;
    }
    EnumBuilder& Extension(std::string key, std::shared_ptr<const void> value) {
        registry_->CheckWritable();
        info_->extensions.emplace_back(std::move(key), std::move(value));
        return *this;
    }

private:
    TypeRegistry* registry_;
    TypeInfo* info_;
};

// Opens the chain for each type of one module. It borrows the registry and the module record, and
// the builders it returns do not depend on it, so it may be a temporary.
class ModuleBuilder {
public:
    ModuleBuilder(TypeRegistry& registry, ModuleInfo& module) : registry_(&registry), module_(&module) {}

    const ModuleInfo& Info() const { return *module_; }

    // A reference type (derived from Net::Object) that outside data may create: a data type.
    template <class T>
    TypeBuilder<T> Class(TypeName name, std::string_view header = {}) {
        static_assert(std::is_base_of_v<Object, T>, "a registered class derives from Net::Object");
        return ClassLike<T>(std::move(name), header, TypeFlag::Class | TypeFlag::DataType);
    }

    // A reference type created by name only (clients, adapters, binders, registries): never a data type.
    template <class T>
    TypeBuilder<T> Factory(TypeName name, std::string_view header = {}) {
        static_assert(std::is_base_of_v<Object, T>, "a registered class derives from Net::Object");
        return ClassLike<T>(std::move(name), header, TypeFlag::Class);
    }

    // A value type: default-constructible and copyable, not derived from Net::Object.
    template <class T>
    TypeBuilder<T> Struct(TypeName name, std::string_view header = {}) {
        static_assert(
            !std::is_base_of_v<Object, T> && std::is_default_constructible_v<T> && std::is_copy_constructible_v<T>,
            "a registered struct is a copyable value with a default");
        auto t = NewType<T>(std::move(name), header, TypeFlag::ValueType | TypeFlag::DataType);
        t->base = registry_->Find("System.ValueType");
        // The value functions are set while the record is still owned here; Finish moves it into
        // the registry and leaves `t` null.
        detail::SetValueFunctions<T>(*t);
        return Finish<T>(std::move(t));
    }

    // An interface: polymorphic, never created.
    template <class I>
    TypeBuilder<I> Interface(TypeName name, std::string_view header = {}) {
        static_assert(std::is_polymorphic_v<I>, "a registered interface is a polymorphic class");
        // No value functions and no factory are set, which is what keeps an interface from being
        // created.
        auto t = NewType<I>(std::move(name), header, TypeFlag::Interface | TypeFlag::Abstract);
        return Finish<I>(std::move(t));
    }

    template <class E>
    EnumBuilder<E> Enum(TypeName name, std::string_view header = {}) {
        static_assert(std::is_enum_v<E>, "Enum<E> takes an enumeration");
        const TypeInfo& underlying = TypeOf<std::underlying_type_t<E>>();
        auto t = NewType<E>(std::move(name), header, TypeFlag::ValueType | TypeFlag::Enum | TypeFlag::DataType);
        // The type code is that of the underlying integer, so an enum over int32_t carries the
        // code of int32_t; the Enum flag and enum_underlying tell it apart.
        t->code = underlying.code;
        t->enum_underlying = &underlying;
        t->base = registry_->Find("System.Enum");
        detail::SetValueFunctions<E>(*t);
        // Finish is not used because an enumeration cannot have a static Reflect function and
        // needs the other kind of builder.
        TypeInfo& info = registry_->AddType(*module_, std::move(t));
        return EnumBuilder<E>(*registry_, info);
    }

    // A generic definition of this module ("MyGame.Box`1"), for types registered under GenericName.
    const TypeInfo& GenericDefinition(std::string full_name) {
        return registry_->AddGenericDefinition(*module_, std::move(full_name));
    }

    // Composes the given types now (collections that travel only as call parameters).
    template <class... T>
    ModuleBuilder& Use() {
        (TypeOf<T>(), ...);
        return *this;
    }

private:
    template <class T>
    TypeBuilder<T> ClassLike(TypeName name, std::string_view header, uint32_t flags) {
        if constexpr (std::is_abstract_v<T>) flags |= TypeFlag::Abstract;
        auto t = NewType<T>(std::move(name), header, flags);
        // Object is the default base; a later Base<B>() replaces this pointer.
        t->base = &TypeOf<Object>();
        detail::SetValueFunctions<T>(*t);
        // A class without a default constructor is still registered, but no factory is set for it
        // here.
        if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>) {
            t->factory = &detail::CreateObject<T>;
        }
        return Finish<T>(std::move(t));
    }

    template <class T>
    std::unique_ptr<TypeInfo> NewType(TypeName name, std::string_view header, uint32_t flags) {
        registry_->CheckWritable();
        auto t = std::make_unique<TypeInfo>();
        // A name with a definition describes a closed generic type. The definition must be
        // registered first and the argument count must fit: "MyGame.Box`1" has arity 1, so two
        // arguments are refused.
        if (!name.definition.empty()) {
            const TypeInfo* def = registry_->Find(name.definition);
            if (def == nullptr || !def->IsGenericTypeDefinition()) {
                throw ArgumentException(fmt::format("{0} is not a registered generic definition.", name.definition),
                                        "name");
            }
            if (static_cast<int32_t>(name.args.size()) != def->generic_arity) {
                throw ArgumentException(
                    "The number of generic arguments provided doesn't equal the arity of the "
                    "generic type definition.",
                    "name");
            }
            // The name is composed before the arguments are moved out below; the other way round
            // it would be built from an empty list.
            t->full_name = TypeRegistry::ComposeName(def->full_name, name.args);
            t->generic_definition = def;
            t->generic_args = std::move(name.args);
            t->generic_arity = def->generic_arity;
            flags |= TypeFlag::Generic;
        } else {
            t->full_name = std::move(name.full_name);
        }
        // Assigned only now because the generic branch may still have added a flag.
        t->flags = flags;
        t->cpp_type = &typeid(T);
        t->cpp_name = CppTypeName(typeid(T));
        t->cpp_header = std::string(header);
        return t;
    }

    template <class T>
    TypeBuilder<T> Finish(std::unique_ptr<TypeInfo> t) {
        // The record is handed over before Reflect runs, and the builder works on the reference
        // that AddType returns.
        TypeInfo& info = registry_->AddType(*module_, std::move(t));
        TypeBuilder<T> builder(*registry_, info);
        // The test asks for a Reflect that accepts this very builder type. A subclass that merely
        // inherits Entity's Reflect(TypeBuilder<Entity>&) does not match and skips it, so the
        // base's members are not registered twice. Returning the same builder lets the caller's
        // chain go on with the right counters.
        if constexpr (requires { T::Reflect(builder); }) T::Reflect(builder);
        return builder;
    }

    TypeRegistry* registry_;
    ModuleInfo* module_;
};

// Defined down here because returning a ModuleBuilder by value needs the complete class; inline
// lets several source files include it.
inline ModuleBuilder TypeRegistry::Module(std::string_view name) {
    return ModuleBuilder(*this, OpenModule(name));
}

}  // namespace Net::Reflection
