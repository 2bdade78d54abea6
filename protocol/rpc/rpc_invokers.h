#pragma once
// The RPC attributes and the typed invokers.
//
// A method that a peer may call carries an RPC attribute (`RPC`, or its aliases `Rpc` and `rpc`): `cmd` is the run
// mode on the receiving side, `hash`, when not 0, a 16-bit number the method is also reachable by. The hash is a
// constant the application declares; nothing derives it from the name, so peers agree by declaring the same one.
//
// Register marked methods with TARNWELL_RPC in the class's Reflect function; the C++ identifier is the wire name:
//
//   static void Reflect(Net::Reflection::TypeBuilder<Avatar>& t) {
//       TARNWELL_RPC(t, Avatar, Move);                                   // by name, cmd 0
//       TARNWELL_RPC(t, Avatar, Hit, Net::Share::NetCmd::SafeCall, 7);   // cmd 2, hash 7
//       TARNWELL_RPC_AS(t, Net::Share::Rpc, Avatar, Chat, 10);           // an alias attribute
//   }
//
// Besides the attribute the macro records an RpcInvoker: the recipe of the method's typed invoker (RPCPTR), made
// once per type and method when the type is first registered with a registry, and shared by every target of that
// type. Calling through it unboxes the parameters into their C++ types and calls the member function directly: no
// lookup and no boxing per call. A method with a return value is called through the reflection layer instead
// (its result is dropped); a method without return value takes at most 11 parameters, and one with more fails at
// registration.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include <fmt/format.h>

#include "containers/exception.h"
#include "protocol/rpc/method_text.h"
#include "runtime/reflection/reflection.h"

namespace Net::Share {

class RPC : public Reflection::Attribute {
public:
    RPC() = default;
    explicit RPC(uint8_t cmd_, uint16_t hash_ = 0) : cmd(cmd_), hash(hash_) {}

    uint8_t cmd = 0;
    uint16_t hash = 0;
};
class Rpc : public RPC {
public:
    using RPC::RPC;
};
class rpc : public RPC {
public:
    using RPC::RPC;
};

// Typed invoker of one method of one type. Invoke calls the method on the target it is given.
class RPCPTR {
public:
    virtual ~RPCPTR() = default;

    uint8_t cmd = 0;
    const Reflection::MethodInfo* method = nullptr;

    // The C++ type of the callable held.
    virtual const std::type_info& GetActionType() const { return typeid(void); }
    // Calls the method on `target` with `pars`: a parameter of another type throws the invalid-cast kind, fewer
    // parameters than the method takes the index-out-of-range kind.
    virtual void Invoke(Object& target, std::span<const Value> pars) const {
        (void)target;
        (void)pars;
    }
};

// A method with a return value: called through the reflection layer.
class RPCPTRMethod final : public RPCPTR {
public:
    const std::type_info& GetActionType() const override { return typeid(Reflection::MethodInfo); }
    void Invoke(Object& target, std::span<const Value> pars) const override {
        if (method != nullptr) method->invoke(static_cast<void*>(&target), pars);
    }
};

// A method without parameters and without return value; `pars` is ignored.
class RPCPTRNull final : public RPCPTR {
public:
    using Action = void (*)(Object& target);
    Action ptr = nullptr;
    const std::type_info& GetActionType() const override { return typeid(Action); }
    void Invoke(Object& target, std::span<const Value> /*pars*/) const override {
        if (ptr != nullptr) ptr(target);
    }
};

// A method without return value taking A... (1 to 11 parameters).
template <class... A>
class RPCPTRT final : public RPCPTR {
public:
    using Action = void (*)(Object& target, A... args);
    Action ptr = nullptr;
    const std::type_info& GetActionType() const override { return typeid(Action); }
    void Invoke(Object& target, std::span<const Value> pars) const override {
        if (pars.size() < sizeof...(A)) throw IndexOutOfRangeException("Index was outside the bounds of the array.");
        Call(target, pars, std::index_sequence_for<A...>());
    }

private:
    template <size_t... I>
    void Call(Object& target, std::span<const Value> pars, std::index_sequence<I...>) const {
        ptr(target, pars[I].template To<A>()...);
    }
};

// Largest parameter count of a typed invoker.
inline constexpr size_t MaxRpcParameters = 11;

// The recipe of a method's typed invoker, recorded beside its RPC attribute.
class RpcInvoker : public Reflection::Attribute {
public:
    using Make = std::shared_ptr<RPCPTR> (*)(const Reflection::TypeInfo& type, const Reflection::MethodInfo& method);
    explicit RpcInvoker(Make make_) : make(make_) {}
    Make make = nullptr;

    template <class C, auto F>
    static RpcInvoker For();
};

namespace detail {

template <class C, auto F, class... A>
void CallMember(Object& target, A... args) {
    (Reflection::detail::SelfAs<C>(&target)->*F)(std::move(args)...);
}
template <class C, auto F>
void CallMember0(Object& target) {
    (Reflection::detail::SelfAs<C>(&target)->*F)();
}

template <class C, auto F, class Tuple>
struct TypedMaker;
template <class C, auto F, class... A>
struct TypedMaker<C, F, std::tuple<A...>> {
    static std::shared_ptr<RPCPTR> Make(const Reflection::TypeInfo& type, const Reflection::MethodInfo& method) {
        if constexpr (sizeof...(A) > MaxRpcParameters) {
            throw NotSupportedException(
                fmt::format("{0}.{1}: 远程方法最多支持{2}个参数!", type.full_name, method.name, MaxRpcParameters));
        } else if constexpr (sizeof...(A) == 0) {
            (void)type;
            auto p = std::make_shared<RPCPTRNull>();
            p->method = &method;
            p->ptr = &CallMember0<C, F>;
            return p;
        } else {
            (void)type;
            auto p = std::make_shared<RPCPTRT<A...>>();
            p->method = &method;
            p->ptr = &CallMember<C, F, A...>;
            return p;
        }
    }
};

std::shared_ptr<RPCPTR> MakeReflectionInvoker(const Reflection::TypeInfo& type, const Reflection::MethodInfo& method);

}  // namespace detail

template <class C, auto F>
RpcInvoker RpcInvoker::For() {
    using Tr = Reflection::detail::FunctionTraits<decltype(F)>;
    static_assert(Tr::is_member, "an RPC method is a member function");
    if constexpr (!std::is_void_v<typename Tr::Return>) {
        return RpcInvoker(&detail::MakeReflectionInvoker);
    } else {
        using Decayed = typename Reflection::detail::ParameterTypes<typename Tr::Args>::Decayed;
        return RpcInvoker(&detail::TypedMaker<C, F, Decayed>::Make);
    }
}

// The invoker of a marked method: its recorded recipe, or the reflection call for a method registered without
// one. The invoker's cmd is the attribute's.
std::shared_ptr<RPCPTR> MakeInvoker(const Reflection::TypeInfo& type, const Reflection::MethodInfo& method,
                                    uint8_t cmd);

}  // namespace Net::Share

// Registers member function Class::name as an RPC method named "name" with RPC(args...).
#define TARNWELL_RPC(builder, Class, name, ...) TARNWELL_RPC_AS(builder, ::Net::Share::RPC, Class, name, __VA_ARGS__)
// The same with another attribute class (Rpc, rpc).
#define TARNWELL_RPC_AS(builder, Attr, Class, name, ...) \
    (builder)                                            \
        .template Method<&Class::name>(#name)            \
        .template Attribute<Attr>(__VA_ARGS__)           \
        .template Attribute<::Net::Share::RpcInvoker>(::Net::Share::RpcInvoker::For<Class, &Class::name>())
#define TARNWELL_PRIVATE_RPC_AS(builder, Attr, Class, name, ...) \
    (builder)                                                    \
        .template PrivateMethod<&Class::name>(#name)             \
        .template Attribute<Attr>(__VA_ARGS__)                   \
        .template Attribute<::Net::Share::RpcInvoker>(::Net::Share::RpcInvoker::For<Class, &Class::name>())
