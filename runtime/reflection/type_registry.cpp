/*
 * Keeps the process-wide tables of type records and modules, indexed by full name and by C++ type.
 * The constructor fills in the built-in types; afterwards modules are opened, types are added to
 * them, and collection types are composed on first use. Changes to the type tables take the mutex
 * exclusively and are refused after Freeze(), while readers share the mutex until then and skip it
 * afterwards. Records and modules are held by unique_ptr, so their addresses stay the same while
 * the tables grow. The Object defaults at the end find their record through the same C++ type
 * index.
 */
#include "runtime/reflection/type_registry.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <cstdlib>

#include "containers/exception.h"
#include "runtime/reflection/type_functions.h"
#include "runtime/reflection/value.h"

namespace Net::Reflection {

namespace {

// Reads without a lock once the registry is frozen: nothing writes after that.
class ReadGuard {
public:
    // The acquire load pairs with the release store in Freeze(): a thread that sees true also sees
    // the registrations made before it. In that case lock_ stays empty and its destructor releases
    // nothing.
    ReadGuard(std::shared_mutex& m, const std::atomic<bool>& frozen) {
        if (!frozen.load(std::memory_order_acquire)) lock_ = std::shared_lock<std::shared_mutex>(m);
    }

private:
    std::shared_lock<std::shared_mutex> lock_;
};

// Reads the number after the last backtick: "Dictionary`2" gives 2. Zero means not a definition
// name, which covers a missing backtick, no digits, and trailing text as in
// "List`1[System.Int32]", where the '[' ends the parse.
int32_t ArityOf(std::string_view full_name) {
    const size_t tick = full_name.rfind('`');
    if (tick == std::string_view::npos) return 0;
    int32_t n = 0;
    for (size_t i = tick + 1; i < full_name.size(); ++i) {
        const char c = full_name[i];
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
        // Stopping above 64 also keeps n from overflowing on a long run of digits.
        if (n > 64) return 0;
    }
    return n;
}

}  // namespace

std::string CppTypeName(const std::type_info& type) {
    int status = 0;
    // The demangler allocates its result with malloc, so it must be released with free, which
    // accepts the null of a failed call. On failure the mangled name is used instead.
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string out = status == 0 && demangled != nullptr ? demangled : type.name();
    std::free(demangled);
    return "::" + out;
}

namespace detail {

const TypeInfo& RequireRegistered(const std::type_info& type) {
    if (const TypeInfo* t = TypeRegistry::Instance().Find(std::type_index(type))) return *t;
    throw InvalidOperationException(
        fmt::format("The type {0} is not registered with the type registry.", CppTypeName(type)));
}

}  // namespace detail

TypeRegistry& TypeRegistry::Instance() {
    // Built on first use and never destroyed, so that threads running at exit never meet a destroyed registry.
    static TypeRegistry* const instance = new TypeRegistry();
    return *instance;
}

TypeRegistry::TypeRegistry() {
    // Runs while the static in Instance() is still being initialised, so nothing called from here
    // may go through Instance() or TypeOf. That is why base records are handed along as pointers.
    RegisterBuiltins();
}

template <class T>
TypeInfo& TypeRegistry::AddBuiltin(ModuleInfo& module, std::string full_name, TypeCode code, uint32_t flags,
                                   std::string cpp_name, const TypeInfo* base) {
    auto t = std::make_unique<TypeInfo>();
    t->full_name = std::move(full_name);
    t->code = code;
    t->flags = flags;
    t->cpp_name = std::move(cpp_name);
    t->cpp_header = "runtime/reflection/builtin_types.h";
    // Records made with void have no C++ type and can be found by name only.
    if constexpr (!std::is_void_v<T>) t->cpp_type = &typeid(T);
    t->base = base;
    // These types get no value functions, so create stays null and CreateInstance on System.Object
    // or System.Type throws.
    if constexpr (!std::is_same_v<T, Value> && !std::is_same_v<T, TypeInfo> && !std::is_same_v<T, Object> &&
                  !std::is_same_v<T, void>) {
        detail::SetValueFunctions<T>(*t);
    }
    return AddUnchecked(&module, std::move(t));
}

void TypeRegistry::RegisterBuiltins() {
    // This must be the first module opened: it gets index 0, so its types win a name clash, and
    // OpenModule takes no lock for it.
    ModuleInfo& core = OpenModule(CoreModule);
    const uint32_t value = TypeFlag::ValueType | TypeFlag::DataType;
    // Order matters below, since a base record must exist before its pointer can be given to a
    // derived one: Object, then ValueType, then Enum and the scalars.
    TypeInfo& object =
        AddBuiltin<Value>(core, "System.Object", TypeCode::Object, TypeFlag::Class, "::Net::Value", nullptr);
    object.cpp_header = "runtime/reflection/value.h";
    // InsertLocked indexes only the record's own cpp_type, here Value, so Object needs its own
    // entry. Without it, GetType() on a plain Object would throw.
    by_cpp_[std::type_index(typeid(Object))] = &object;
    TypeInfo& value_type =
        AddBuiltin<void>(core, "System.ValueType", TypeCode::Object, TypeFlag::Class | TypeFlag::Abstract, "", &object);
    AddBuiltin<void>(core, "System.Enum", TypeCode::Object, TypeFlag::Class | TypeFlag::Abstract, "", &value_type);
    AddBuiltin<void>(core, "System.Array", TypeCode::Object, TypeFlag::Class | TypeFlag::Abstract, "", &object);

    AddBuiltin<bool>(core, "System.Boolean", TypeCode::Boolean, value, "bool", &value_type);
    AddBuiltin<char16_t>(core, "System.Char", TypeCode::Char, value, "char16_t", &value_type);
    AddBuiltin<int8_t>(core, "System.SByte", TypeCode::SByte, value, "int8_t", &value_type);
    AddBuiltin<uint8_t>(core, "System.Byte", TypeCode::Byte, value, "uint8_t", &value_type);
    AddBuiltin<int16_t>(core, "System.Int16", TypeCode::Int16, value, "int16_t", &value_type);
    AddBuiltin<uint16_t>(core, "System.UInt16", TypeCode::UInt16, value, "uint16_t", &value_type);
    AddBuiltin<int32_t>(core, "System.Int32", TypeCode::Int32, value, "int32_t", &value_type);
    AddBuiltin<uint32_t>(core, "System.UInt32", TypeCode::UInt32, value, "uint32_t", &value_type);
    AddBuiltin<int64_t>(core, "System.Int64", TypeCode::Int64, value, "int64_t", &value_type);
    AddBuiltin<uint64_t>(core, "System.UInt64", TypeCode::UInt64, value, "uint64_t", &value_type);
    AddBuiltin<float>(core, "System.Single", TypeCode::Single, value, "float", &value_type);
    AddBuiltin<double>(core, "System.Double", TypeCode::Double, value, "double", &value_type);
    AddBuiltin<Decimal>(core, "System.Decimal", TypeCode::Decimal, value, "::Net::Decimal", &value_type);
    AddBuiltin<DateTime>(core, "System.DateTime", TypeCode::DateTime, value, "::Net::DateTime", &value_type);
    AddBuiltin<TimeSpan>(core, "System.TimeSpan", TypeCode::Object, value, "::Net::TimeSpan", &value_type);
    AddBuiltin<DateTimeOffset>(core, "System.DateTimeOffset", TypeCode::Object, value, "::Net::DateTimeOffset",
                               &value_type);
    TypeInfo& string_type = AddBuiltin<std::string>(core, "System.String", TypeCode::String,
                                                    TypeFlag::Class | TypeFlag::DataType, "::Net::String", &object);
    // The record's own C++ type is std::string; this entry leads String to the same record.
    by_cpp_[std::type_index(typeid(String))] = &string_type;
    AddBuiltin<DBNull>(core, "System.DBNull", TypeCode::DBNull, TypeFlag::Class | TypeFlag::DataType, "::Net::DBNull",
                       &object);
    TypeInfo& type_type =
        AddBuiltin<TypeInfo>(core, "System.Type", TypeCode::Object, TypeFlag::Class | TypeFlag::Abstract,
                             "::Net::Reflection::TypeInfo", &object);
    type_type.cpp_header = "runtime/reflection/type_info.h";

    for (const char* definition : {"System.Collections.Generic.List`1", "System.Collections.Generic.Dictionary`2",
                                   "System.Collections.Generic.HashSet`1", "System.Collections.Generic.Queue`1",
                                   "System.Collections.Generic.Stack`1"}) {
        // Open definitions have no C++ type. They exist so that MakeGenericType can be given a
        // record with a known arity.
        auto t = std::make_unique<TypeInfo>();
        t->full_name = definition;
        t->flags = TypeFlag::Class | TypeFlag::Generic | TypeFlag::GenericDefinition;
        t->generic_arity = ArityOf(definition);
        t->base = &object;
        AddUnchecked(&core, std::move(t));
    }
}

TypeInfo& TypeRegistry::AddUnchecked(ModuleInfo* module, std::unique_ptr<TypeInfo> type) {
    return InsertLocked(module, std::move(type));
}

// The caller must hold the mutex exclusively, or be the constructor. The reference t stays valid
// after the move, because moving the unique_ptr passes on ownership and leaves the record in
// place.
TypeInfo& TypeRegistry::InsertLocked(ModuleInfo* module, std::unique_ptr<TypeInfo> type) {
    TypeInfo& t = *type;
    t.id = static_cast<uint32_t>(types_.size());
    // Compose has already split the name before calling init, and a name that is set is kept.
    if (t.name.empty()) SplitName(t.full_name, t.ns, t.name);
    if (module != nullptr) {
        t.module = module;
        module->types.push_back(&t);
    }
    // Two modules may hold the same full name, and the plain name lookup returns the one from the
    // lower module index. If module 3 holds the name, a type from module 1 replaces it, while one
    // from module 5 leaves it; the loser is still found through its module.
    auto it = by_name_.find(t.full_name);
    if (it == by_name_.end()) {
        by_name_.emplace(t.full_name, &t);
    } else if (module != nullptr && it->second->module != nullptr && it->second->module->index > module->index) {
        it->second = &t;  // an earlier module in load order wins
    }
    if (t.cpp_type != nullptr) by_cpp_[std::type_index(*t.cpp_type)] = &t;
    types_.push_back(std::move(type));
    return t;
}

// Call this with the mutex held. Freeze() takes the same mutex, so the registry cannot become
// frozen between this test and the write that follows.
void TypeRegistry::CheckWritable() const {
    if (IsFrozen()) {
        throw InvalidOperationException("The type registry is frozen: types are registered during start-up only.");
    }
}

TypeInfo& TypeRegistry::AddType(ModuleInfo& module, std::unique_ptr<TypeInfo> type) {
    if (!type) throw ArgumentNullException("Value cannot be null.", "type");
    if (type->full_name.empty()) throw ArgumentException("A registered type needs a full name.", "type");
    std::unique_lock lock(mutex_);
    CheckWritable();
    // Only a repeat within the same module is refused; InsertLocked settles clashes between
    // modules.
    if (module.Find(type->full_name) != nullptr) {
        throw ArgumentException(
            fmt::format("The type {0} is already registered in module {1}.", type->full_name, module.name), "type");
    }
    // A C++ type may lead to one record only. A second registration would silently redirect the
    // index away from the record that earlier TypeOf calls have cached.
    if (type->cpp_type != nullptr && by_cpp_.count(std::type_index(*type->cpp_type)) != 0) {
        throw ArgumentException(
            fmt::format("The C++ type {0} is already registered as {1}.", CppTypeName(*type->cpp_type),
                        by_cpp_.at(std::type_index(*type->cpp_type))->full_name),
            "type");
    }
    return InsertLocked(&module, std::move(type));
}

// Returns the record of a composed type, building it on the first request. The lookup lock is
// released before init runs, because init may need the registry for other types and the mutex is
// not recursive. Two threads can therefore both run init for one type, so it should do no more
// than fill its record.
const TypeInfo& TypeRegistry::Compose(const std::type_info& cpp_type, std::string full_name,
                                      FunctionRef<void(TypeInfo&)> init) {
    {
        ReadGuard guard(mutex_, frozen_);
        auto it = by_cpp_.find(std::type_index(cpp_type));
        if (it != by_cpp_.end()) return *it->second;
    }
    if (IsFrozen()) {
        throw InvalidOperationException(
            fmt::format("The type {0} was not composed before the type registry was frozen; use it during start-up "
                        "(ModuleBuilder::Use).",
                        full_name));
    }
    auto t = std::make_unique<TypeInfo>();
    t->full_name = std::move(full_name);
    t->cpp_type = &cpp_type;
    SplitName(t->full_name, t->ns, t->name);
    init(*t);
    std::unique_lock lock(mutex_);
    CheckWritable();
    auto existing = by_cpp_.find(std::type_index(cpp_type));
    // The other thread's record may already be in use, so it is kept and the one built here is
    // dropped.
    if (existing != by_cpp_.end()) return *existing->second;  // composed meanwhile by another thread
    auto named = by_name_.find(t->full_name);
    // Unlike AddType, a composed type may not share its full name with a record already present,
    // even one from another module.
    if (named != by_name_.end()) {
        throw InvalidOperationException(fmt::format("The name {0} already belongs to another C++ type than {1}.",
                                                    t->full_name, CppTypeName(cpp_type)));
    }
    const ModuleInfo* module = t->module;
    // Passing a null module keeps the record out of that module's types list, so ModuleInfo::Find
    // and Implementing do not see it. It still names the module that init chose.
    TypeInfo& out = InsertLocked(nullptr, std::move(t));
    out.module = module;
    return out;
}

const TypeInfo& TypeRegistry::AddGenericDefinition(ModuleInfo& module, std::string full_name) {
    const int32_t arity = ArityOf(full_name);
    if (arity <= 0) {
        throw ArgumentException(fmt::format("{0} is not a generic definition name (Name`n).", full_name), "full_name");
    }
    auto t = std::make_unique<TypeInfo>();
    t->full_name = std::move(full_name);
    t->flags = TypeFlag::Class | TypeFlag::Generic | TypeFlag::GenericDefinition;
    t->generic_arity = arity;
    // Value is indexed to System.Object, which becomes the base. Find releases its shared lock
    // before AddType takes the exclusive one; holding both would deadlock.
    t->base = Find(std::type_index(typeid(Value)));
    return AddType(module, std::move(t));
}

// Opens a module by name, creating it when it is new. Opening an existing name returns the same
// module with its index unchanged, but even that throws once the registry is frozen.
ModuleInfo& TypeRegistry::OpenModule(std::string_view name) {
    std::unique_lock lock(mutex_, std::defer_lock);
    if (!modules_.empty()) {  // the constructor opens the core module before anything can race
        lock.lock();
        CheckWritable();
    }
    auto it = modules_by_name_.find(name);
    if (it != modules_by_name_.end()) return *it->second;
    if (name.empty()) throw ArgumentException("A module needs a name.", "name");
    auto m = std::make_unique<ModuleInfo>();
    m->name = std::string(name);
    // The index equals the position in modules_ and records the load order that name clashes are
    // decided by.
    m->index = static_cast<int32_t>(modules_.size());
    ModuleInfo& out = *m;
    modules_by_name_.emplace(out.name, &out);
    modules_.push_back(std::move(m));
    return out;
}

void TypeRegistry::AttachModules(size_t first, const Library* library) {
    std::unique_lock lock(mutex_);
    // Marks the modules from position first to the end: with five modules and first = 3, modules 3
    // and 4 are marked. A first at or past the end changes nothing.
    for (size_t i = first; i < modules_.size(); ++i)
        modules_[i]->library = library;
}

size_t TypeRegistry::ModuleCount() const {
    ReadGuard guard(mutex_, frozen_);
    return modules_.size();
}

const TypeInfo* TypeRegistry::Find(std::string_view full_name) const {
    ReadGuard guard(mutex_, frozen_);
    auto it = by_name_.find(full_name);
    return it == by_name_.end() ? nullptr : it->second;
}

// Reaches a type whose full name is also held by an earlier module, which the lookup by name alone
// would return instead. Composed types are not in a module's list and are not found here.
const TypeInfo* TypeRegistry::Find(std::string_view module, std::string_view full_name) const {
    ReadGuard guard(mutex_, frozen_);
    auto it = modules_by_name_.find(module);
    return it == modules_by_name_.end() ? nullptr : it->second->Find(full_name);
}

const TypeInfo* TypeRegistry::FindDataType(std::string_view full_name) const {
    const TypeInfo* t = Find(full_name);
    // An unknown name and a known type without the DataType flag both give null, so the caller
    // cannot tell them apart. System.Object and System.Type are examples of the second case.
    return t != nullptr && t->Is(TypeFlag::DataType) ? t : nullptr;
}

const TypeInfo* TypeRegistry::Find(std::type_index type) const {
    ReadGuard guard(mutex_, frozen_);
    auto it = by_cpp_.find(type);
    return it == by_cpp_.end() ? nullptr : it->second;
}

const ModuleInfo* TypeRegistry::FindModule(std::string_view name) const {
    ReadGuard guard(mutex_, frozen_);
    auto it = modules_by_name_.find(name);
    return it == modules_by_name_.end() ? nullptr : it->second;
}

std::vector<const ModuleInfo*> TypeRegistry::Modules() const {
    ReadGuard guard(mutex_, frozen_);
    std::vector<const ModuleInfo*> out;
    out.reserve(modules_.size());
    for (const auto& m : modules_)
        out.push_back(m.get());
    return out;
}

std::vector<const TypeInfo*> TypeRegistry::Implementing(const TypeInfo& iface) const {
    ReadGuard guard(mutex_, frozen_);
    std::vector<const TypeInfo*> out;
    // Results follow module load order, then registration order within a module.
    for (const auto& m : modules_) {
        for (const TypeInfo* t : m->types) {
            if (t->Implements(iface)) out.push_back(t);
        }
    }
    return out;
}

// Builds the full name under which a constructed type is indexed:
// "System.Collections.Generic.Dictionary`2" with String and Int32 gives
// "System.Collections.Generic.Dictionary`2[System.String,System.Int32]". There are no spaces, and
// the text must match the composed name exactly or the lookup fails.
std::string TypeRegistry::ComposeName(std::string_view definition, std::span<const TypeInfo* const> args) {
    std::string out(definition);
    out += '[';
    for (size_t i = 0; i < args.size(); ++i) {
        if (i != 0) out += ',';
        out += args[i]->full_name;
    }
    out += ']';
    return out;
}

const TypeInfo* TypeRegistry::MakeGenericType(const TypeInfo& definition, std::span<const TypeInfo* const> args) const {
    if (!definition.IsGenericTypeDefinition()) {
        throw ArgumentException(
            fmt::format("{0} is not a GenericTypeDefinition. MakeGenericType may only be called "
                        "on a type for which Type.IsGenericTypeDefinition is true.",
                        definition.full_name));
    }
    if (static_cast<int32_t>(args.size()) != definition.generic_arity) {
        throw ArgumentException(
            "The number of generic arguments provided doesn't equal the arity of the generic "
            "type definition.",
            "instantiation");
    }
    // ComposeName dereferences each argument, so nulls have to be caught first.
    for (const TypeInfo* a : args) {
        if (a == nullptr) throw ArgumentNullException("Value cannot be null.", "typeArguments");
    }
    // Nothing is built here: the result is null unless this combination has already been composed
    // or registered.
    return Find(ComposeName(definition.full_name, args));
}

void TypeRegistry::Freeze() {
    // Taking the lock waits for a registration in progress, so the flag is not set over a
    // half-made change.
    std::unique_lock lock(mutex_);
    frozen_.store(true, std::memory_order_release);
}

// Splits a full name into namespace and short name.
// "System.Collections.Generic.List`1[System.Int32][]" gives "System.Collections.Generic" and
// "List`1[]": the argument list is dropped and the array suffix is kept.
void TypeRegistry::SplitName(std::string_view full_name, std::string& ns, std::string& name) {
    // The head is the name before the generic argument list ("[" followed by something other than "]") or before
    // an array suffix; the tail is what follows the argument list (array suffixes).
    size_t generic_open = std::string_view::npos;
    for (size_t i = 0; i + 1 < full_name.size(); ++i) {
        if (full_name[i] == '[' && full_name[i + 1] != ']') {
            generic_open = i;
            break;
        }
    }
    std::string_view head;
    std::string_view tail;
    if (generic_open != std::string_view::npos) {
        int depth = 0;
        size_t close = full_name.size();
        // Arguments can have brackets of their own, so depth is counted to find the matching
        // close. In "List`1[List`1[System.Int32]][]" it goes 1, 2, 1, 0, which leaves "[]" as the
        // tail. Without a match the tail is empty.
        for (size_t i = generic_open; i < full_name.size(); ++i) {
            if (full_name[i] == '[') ++depth;
            if (full_name[i] == ']' && --depth == 0) {
                close = i;
                break;
            }
        }
        head = full_name.substr(0, generic_open);
        tail = close < full_name.size() ? full_name.substr(close + 1) : std::string_view();
    } else {
        const size_t bracket = full_name.find('[');
        head = full_name.substr(0, bracket);
        tail = bracket == std::string_view::npos ? std::string_view() : full_name.substr(bracket);
    }
    // The namespace ends at the last dot before the first '+', while the short name starts after
    // the last '+'. "A.B.Outer+Mid+Inner" gives "A.B" and "Inner".
    const size_t plus = head.find('+');
    const std::string_view outer = head.substr(0, plus);
    const size_t dot = outer.rfind('.');
    ns = dot == std::string_view::npos ? std::string() : std::string(outer.substr(0, dot));
    const size_t last_plus = head.rfind('+');
    size_t start = 0;
    if (last_plus != std::string_view::npos) {
        start = last_plus + 1;
    } else if (dot != std::string_view::npos) {
        start = dot + 1;
    }
    name = std::string(head.substr(start)) + std::string(tail);
}

}  // namespace Net::Reflection

namespace Net {

const Reflection::TypeInfo& Object::GetType() const {
    // typeid on the dereferenced object gives its most derived class, so that class itself must be
    // registered; a registered base is not enough and the call throws.
    return Reflection::detail::RequireRegistered(typeid(*this));
}

// The default hash comes from the address, so it holds for the object's lifetime but not across
// runs. A class whose Equals compares content must override this as well, so that equal objects
// hash alike.
int32_t Object::GetHashCode() const {
    const auto bits = reinterpret_cast<uintptr_t>(this);
    // Folds a 64-bit address into 32 bits without its low four bits, which alignment usually
    // leaves zero. For 0x1000000020 the first part is 2, the second is 1, and the hash is 3.
    return static_cast<int32_t>(static_cast<uint32_t>(bits >> 4) ^ static_cast<uint32_t>(bits >> 36));
}

std::string Object::ToString() const {
    return GetType().full_name;
}

}  // namespace Net
