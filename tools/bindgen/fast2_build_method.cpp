#include "tools/bindgen/fast2_build_method.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "containers/exception.h"
#include "runtime/assembly_helper.h"
#include "runtime/storage/atomic_file.h"
#include "serialization/clone_helper.h"
#include "serialization/net_convert_fast2.h"

namespace Net::Serialize {

namespace {

using Reflection::MemberInfo;
using Reflection::TypeCode;
using Reflection::TypeInfo;

constexpr int32_t kFrameworkLastId = 156;

std::string Without(std::string_view text, std::string_view drop) {
    std::string out;
    for (char c : text) {
        if (drop.find(c) == std::string_view::npos) out.push_back(c);
    }
    return out;
}

bool IsIdentifier(std::string_view s) {
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// "::A::B": identifiers joined by "::", with the leading "::".
bool IsQualifiedName(std::string_view s) {
    if (!s.starts_with("::")) return false;
    s.remove_prefix(2);
    for (;;) {
        const size_t at = s.find("::");
        if (!IsIdentifier(s.substr(0, at))) return false;
        if (at == std::string_view::npos) return true;
        s.remove_prefix(at + 2);
    }
}

const char* CodeName(TypeCode code) {
    switch (code) {
        case TypeCode::Boolean:
            return "Boolean";
        case TypeCode::Char:
            return "Char";
        case TypeCode::SByte:
            return "SByte";
        case TypeCode::Byte:
            return "Byte";
        case TypeCode::Int16:
            return "Int16";
        case TypeCode::UInt16:
            return "UInt16";
        case TypeCode::Int32:
            return "Int32";
        case TypeCode::UInt32:
            return "UInt32";
        case TypeCode::Int64:
            return "Int64";
        case TypeCode::UInt64:
            return "UInt64";
        case TypeCode::Single:
            return "Single";
        case TypeCode::Double:
            return "Double";
        case TypeCode::Decimal:
            return "Decimal";
        case TypeCode::DateTime:
            return "DateTime";
        case TypeCode::String:
            return "String";
        default:
            return nullptr;
    }
}

// The built-in types without a primitive code that still have base binders.
const char* BuiltinObjectName(const TypeInfo& t) {
    if (t.full_name == "System.TimeSpan") return "TimeSpan";
    if (t.full_name == "System.DateTimeOffset") return "DateTimeOffset";
    return nullptr;
}

bool IsListType(const TypeInfo& t) {
    return t.IsGenericType() && t.generic_definition != nullptr &&
           t.generic_definition->full_name == "System.Collections.Generic.List`1";
}
bool IsDictionaryType(const TypeInfo& t) {
    return t.IsGenericType() && t.generic_definition != nullptr &&
           t.generic_definition->full_name == "System.Collections.Generic.Dictionary`2";
}

const char* kPrimitiveHeader = "serialization/binding/primitive_binders.h";
const char* kEnumHeader = "serialization/binding/enum_binders.h";

// How one type is written as a member, an element or a dictionary value.
struct BindPlan {
    std::string binder;     // the C++ binder class ("::Binding::SystemInt32Bind")
    std::string condition;  // present when, with "{v}" for the value
    std::set<std::string> headers;
    const TypeInfo* generated = nullptr;  // a type of this run that the binder belongs to
};

struct DictionaryBinder {
    std::string name;
    uint16_t id = 0;
    const TypeInfo* type = nullptr;
    BindPlan key;
    BindPlan value;
};

class Generator {
public:
    Generator(std::string module, int32_t sortingOrder, const std::vector<const TypeInfo*>& types)
        : module_(std::move(module)), sortingOrder_(sortingOrder), types_(types) {}

    std::vector<GeneratedFile> Run() {
        CheckSettings();
        for (const TypeInfo* t : types_)
            generated_.insert(t);
        // First pass: every check, every id, every plan; nothing is emitted while a problem is known.
        uint32_t counter = sortingOrder_ > 0 ? uint32_t(sortingOrder_) * 1000u : 0u;
        for (const TypeInfo* t : types_)
            PlanType(*t, counter);
        CheckCycles();
        if (!errors_.empty()) {
            std::string text = "The binders cannot be generated:";
            for (const std::string& e : errors_)
                text += "\n  " + e;
            throw Exception(text);
        }
        std::vector<GeneratedFile> files;
        for (const TypePlan& p : plans_)
            files.push_back({BindName(*p.type) + ".h", EmitType(p)});
        for (const auto& [name, d] : dictionaries_)
            files.push_back({name + ".h", EmitDictionary(d)});
        files.push_back({"BindingExtension_" + module_ + ".h", EmitExtension()});
        files.push_back({"BindingType_" + module_ + ".cpp", EmitRegistry()});
        return files;
    }

private:
    struct MemberPlan {
        const MemberInfo* member = nullptr;
        BindPlan plan;
    };
    struct TypePlan {
        const TypeInfo* type = nullptr;
        uint16_t id = 0, arrayId = 0, listId = 0;
        std::vector<MemberPlan> members;
        std::set<std::string> headers;
        std::set<std::string> dictionaries;
        std::set<const TypeInfo*> uses;  // generated types its members need
    };

    static std::string BindName(const TypeInfo& t) { return Without(t.full_name, ".+") + "Bind"; }
    static std::string BaseName(const TypeInfo& t) { return Without(t.full_name, ".+"); }

    void Error(const TypeInfo& t, const MemberInfo* m, const std::string& why) {
        errors_.push_back(m != nullptr ? fmt::format("{0}.{1}: {2}", t.full_name, m->name, why)
                                       : fmt::format("{0}: {1}", t.full_name, why));
    }

    void CheckSettings() {
        if (!IsIdentifier(module_)) {
            errors_.push_back(fmt::format("the module name '{0}' is not a C++ identifier", module_));
        }
        if (sortingOrder_ < 1) {
            errors_.push_back(fmt::format("sortingOrder {0} numbers from {1}, inside the framework's ids 1 to {2}",
                                          sortingOrder_, int64_t(sortingOrder_) * 1000 + 1, kFrameworkLastId));
        }
        if (types_.empty()) errors_.push_back("no type to bind");
    }

    // The next id; a counter past 65535 is an error (ids are 16 bits and would wrap into used ranges).
    uint16_t Next(uint32_t& counter, const TypeInfo& t) {
        ++counter;
        if (counter > 0xFFFF) {
            if (!wrapped_) {
                Error(t, nullptr,
                      fmt::format("the ids from sortingOrder {0} run past 65535 and would wrap", sortingOrder_));
            }
            wrapped_ = true;
            return 0;
        }
        return uint16_t(counter);
    }

    void PlanType(const TypeInfo& t, uint32_t& counter) {
        TypePlan p;
        p.type = &t;
        const size_t before = errors_.size();
        if (t.module == nullptr || t.module->name != module_) {
            Error(t, nullptr, fmt::format("is not a type of module {0}", module_));
        }
        if (t.IsEnum() || t.IsArray() || t.IsGenericType() || t.IsInterface() || t.IsPrimitive() ||
            !(t.IsValueType() || t.IsClass())) {
            Error(t, nullptr, "only struct and class types get binders of their own");
        } else if (t.IsClass() && (t.IsAbstract() || t.factory == nullptr)) {
            Error(t, nullptr, "a class binder needs a class that can be made without arguments");
        } else if (t.Is(Reflection::TypeFlag::EngineObject)) {
            Error(t, nullptr, "engine objects are never serialized");
        }
        if (!IsIdentifier(BindName(t))) Error(t, nullptr, fmt::format("'{0}' is not a C++ identifier", BindName(t)));
        if (!IsQualifiedName(t.cpp_name)) {
            Error(t, nullptr, fmt::format("its C++ name '{0}' cannot be spelled from generated code", t.cpp_name));
        }
        if (t.cpp_header.empty()) Error(t, nullptr, "has no header registered with its type");
        const bool typeOk = errors_.size() == before;  // its members are checked all the same
        p.headers.insert(t.cpp_header);
        p.id = Next(counter, t);
        for (const MemberInfo& m : t.members) {
            if (!m.is_public || !m.can_read || !m.can_write || m.has_index_params) continue;
            if (m.HasAttribute<NonSerializedAttribute>()) continue;
            if (!IsIdentifier(m.name)) Error(t, &m, fmt::format("'{0}' is not a C++ identifier", m.name));
            const bool field = m.is_field;
            const bool accessOk = field ? IsIdentifier(m.cpp_get) && m.cpp_get == m.cpp_set
                                        : m.cpp_get.ends_with("()") &&
                                              IsIdentifier(m.cpp_get.substr(0, m.cpp_get.size() - 2)) &&
                                              IsIdentifier(m.cpp_set);
            if (!accessOk) Error(t, &m, "its C++ access is not an identifier");
            if (m.declared == nullptr) {
                Error(t, &m, "has no type");
                continue;
            }
            MemberPlan mp;
            mp.member = &m;
            if (!PlanOf(*m.declared, t, &m, mp.plan, 0)) continue;
            // A List or Dictionary member takes an id of its own; a List reuses its item's list binder.
            if (IsListType(*m.declared)) {
                Next(counter, t);
            } else if (IsDictionaryType(*m.declared)) {
                const uint16_t id = Next(counter, t);
                DictionaryBinder& d = dictionaries_[mp.plan.binder.substr(std::string("::Binding::").size())];
                d.id = id;  // met again: the last id
                p.dictionaries.insert(mp.plan.binder.substr(std::string("::Binding::").size()));
            }
            if (mp.plan.generated != nullptr) p.uses.insert(mp.plan.generated);
            p.headers.insert(mp.plan.headers.begin(), mp.plan.headers.end());
            p.members.push_back(std::move(mp));
        }
        p.arrayId = Next(counter, t);
        p.listId = Next(counter, t);
        if (typeOk) plans_.push_back(std::move(p));
    }

    // The binder of a struct or class type: one of this run, or one registered with the reflection layer.
    bool RecordBinder(const TypeInfo& type, const TypeInfo& owner, const MemberInfo* m, BindPlan& out) {
        if (type.Is(Reflection::TypeFlag::EngineObject)) {
            Error(owner, m, fmt::format("{0} is an engine object, which is never serialized", type.full_name));
            return false;
        }
        const std::string name = BindName(type);
        if (generated_.count(&type) != 0) {
            out.binder = "::Binding::" + name;
            out.headers.insert(name + ".h");
            out.generated = &type;
            return true;
        }
        const TypeInfo* binder = Reflection::TypeRegistry::Instance().Find("Binding." + name);
        if (binder == nullptr || binder->factory == nullptr) {
            Error(owner, m,
                  fmt::format("no binder for {0} (Binding.{1}): add the type to the generated set", type.full_name,
                              name));
            return false;
        }
        out.binder = "::Binding::" + name;
        if (!binder->cpp_header.empty()) out.headers.insert(binder->cpp_header);
        if (!type.cpp_header.empty()) out.headers.insert(type.cpp_header);
        return true;
    }

    // depth: 0 a member, 1 an element or a dictionary value.
    bool PlanOf(const TypeInfo& type, const TypeInfo& owner, const MemberInfo* m, BindPlan& out, int depth) {
        if (type.IsEnum()) {
            if (!IsQualifiedName(type.cpp_name)) {
                Error(owner, m,
                      fmt::format("the enumeration {0} cannot be spelled from generated code", type.full_name));
                return false;
            }
            out.binder = "::Binding::SystemEnumBind<" + type.cpp_name + ">";
            out.condition = "{v} != " + type.cpp_name + "{}";
            out.headers = {kEnumHeader, type.cpp_header};
            if (type.cpp_header.empty()) out.headers.erase("");
            return true;
        }
        if (const char* code = CodeName(type.code)) {
            out.binder = fmt::format("::Binding::System{0}Bind", code);
            out.headers = {kPrimitiveHeader};
            switch (type.code) {
                case TypeCode::Boolean:
                    out.condition = "{v}";
                    break;
                case TypeCode::String:
                    out.condition = "!{v}.IsNullOrEmpty()";
                    break;
                case TypeCode::Decimal:
                    out.condition = "!({v} == ::Net::Decimal{})";
                    break;
                case TypeCode::DateTime:
                    out.condition = "!({v} == ::Net::DateTime{})";
                    break;
                default:
                    out.condition = "{v} != 0";
                    break;
            }
            return true;
        }
        if (const char* name = BuiltinObjectName(type)) {
            out.binder = fmt::format("::Binding::System{0}Bind", name);
            out.condition = fmt::format("!({{v}} == ::Net::{0}{{}})", name);
            out.headers = {kPrimitiveHeader};
            return true;
        }
        if (type.IsArray() || IsListType(type)) {
            const TypeInfo* item = type.IsArray() ? type.element : type.generic_args.at(0);
            const char* kind = type.IsArray() ? "an array" : "a list";
            if (item == nullptr || item->IsArray() || item->IsGenericType()) {
                Error(owner, m,
                      fmt::format("{0} of {1} has no binder (nested collections are not bound)", kind,
                                  item != nullptr ? item->full_name : "?"));
                return false;
            }
            BindPlan elem;
            if (item->IsEnum()) {
                if (!PlanOf(*item, owner, m, elem, 1)) return false;
                out.binder = type.IsArray()
                                 ? "::Binding::SystemEnumArrayBind<" + item->cpp_name + ">"
                                 : "::Binding::SystemCollectionsGenericListSystemEnumBind<" + item->cpp_name + ">";
            } else if (CodeName(item->code) != nullptr || BuiltinObjectName(*item) != nullptr) {
                const char* n = CodeName(item->code) != nullptr ? CodeName(item->code) : BuiltinObjectName(*item);
                elem.headers = {kPrimitiveHeader};
                out.binder = type.IsArray() ? fmt::format("::Binding::System{0}ArrayBind", n)
                                            : fmt::format("::Binding::SystemCollectionsGenericListSystem{0}Bind", n);
            } else if (item->IsValueType() || item->IsClass()) {
                if (!RecordBinder(*item, owner, m, elem)) return false;
                const std::string base = BaseName(*item);
                out.binder = type.IsArray() ? "::Binding::" + base + "ArrayBind"
                                            : "::Binding::SystemCollectionsGenericList" + base + "Bind";
            } else {
                Error(owner, m, fmt::format("{0} of {1} has no binder", kind, item->full_name));
                return false;
            }
            out.condition = "!{v}.IsNull()";
            out.headers = elem.headers;
            out.headers.insert("runtime/reflection/collections.h");
            out.generated = elem.generated;
            return true;
        }
        if (IsDictionaryType(type)) {
            if (depth > 0) {
                Error(owner, m, fmt::format("{0} inside a collection has no binder", type.full_name));
                return false;
            }
            const TypeInfo* k = type.generic_args.at(0);
            const TypeInfo* v = type.generic_args.at(1);
            if (k == nullptr || (CodeName(k->code) == nullptr && !k->IsEnum())) {
                Error(owner, m,
                      fmt::format("the key type {0} of {1} is not a number, text, boolean, character, decimal, date "
                                  "or enumeration",
                                  k != nullptr ? k->full_name : "?", type.full_name));
                return false;
            }
            DictionaryBinder d;
            d.type = &type;
            if (!PlanOf(*k, owner, m, d.key, 1) || !PlanOf(*v, owner, m, d.value, 1)) return false;
            d.name = Fast2BuildMethod::GetDictionaryBindTypeName(type);
            if (!IsIdentifier(d.name)) {
                Error(owner, m, fmt::format("'{0}' is not a C++ identifier", d.name));
                return false;
            }
            auto [it, fresh] = dictionaries_.try_emplace(d.name, d);
            if (!fresh) it->second.type = d.type;
            out.binder = "::Binding::" + d.name;
            out.condition = "!{v}.IsNull()";
            out.headers = {d.name + ".h"};
            out.generated = d.value.generated;
            return true;
        }
        if (type.IsGenericType()) {
            Error(owner, m, fmt::format("{0}: only List and Dictionary collections are bound", type.full_name));
            return false;
        }
        if (type.IsInterface() || type.IsAbstract()) {
            Error(owner, m, fmt::format("{0} is abstract: no binder can make it", type.full_name));
            return false;
        }
        if (type.IsValueType() || type.IsClass()) {
            if (type.full_name == "Net.Share.Operation" || type.full_name == "Net.Share.OperationList") {
                Error(owner, m, fmt::format("{0} as a member has no presence rule", type.full_name));
                return false;
            }
            if (!RecordBinder(type, owner, m, out)) return false;
            out.condition = type.IsValueType() ? "!" + out.binder + "::IsZero({v})" : "{v} != nullptr";
            return true;
        }
        Error(owner, m, fmt::format("{0} is of a kind that has no binder", type.full_name));
        return false;
    }

    // Each header includes the headers of the generated types it uses, so these must not refer to each other in a
    // cycle (a type holding itself included).
    void CheckCycles() {
        std::map<const TypeInfo*, const TypePlan*> byType;
        for (const TypePlan& p : plans_)
            byType[p.type] = &p;
        std::map<const TypeInfo*, int> state;  // 1 visiting, 2 done
        std::vector<const TypeInfo*> path;
        std::function<void(const TypeInfo*)> visit = [&](const TypeInfo* t) {
            state[t] = 1;
            path.push_back(t);
            auto it = byType.find(t);
            if (it != byType.end()) {
                for (const TypeInfo* u : it->second->uses) {
                    if (state[u] == 1) {
                        std::string cycle;
                        auto from = std::find(path.begin(), path.end(), u);
                        for (; from != path.end(); ++from)
                            cycle += (*from)->full_name + " -> ";
                        Error(*u, nullptr, "its members refer back to it: " + cycle + u->full_name);
                    } else if (state[u] == 0) {
                        visit(u);
                    }
                }
            }
            path.pop_back();
            state[t] = 2;
        };
        for (const TypePlan& p : plans_) {
            if (state[p.type] == 0) visit(p.type);
        }
    }

    // ---- emitting -------------------------------------------------------------------------------------------

    static std::string Subst(const std::string& pattern, const std::string& v) {
        std::string out;
        for (size_t i = 0; i < pattern.size(); ++i) {
            if (pattern.compare(i, 3, "{v}") == 0) {
                out += v;
                i += 2;
            } else {
                out += pattern[i];
            }
        }
        return out;
    }

    static std::string Includes(const std::set<std::string>& headers, const std::string& self) {
        std::string out;
        std::vector<std::string> system, local;
        for (const std::string& h : headers) {
            if (h.empty() || h == self) continue;
            if (h.find('/') == std::string::npos) {
                local.push_back(h);
            } else {
                system.push_back(h);
            }
        }
        for (const std::string& h : system)
            out += "#include \"" + h + "\"\n";
        for (const std::string& h : local)
            out += "#include \"" + h + "\"\n";
        return out;
    }

    std::string Head() const {
        return "// Generated by tarn_bindgen from the registered types of module " + module_ +
               ". Do not edit: regenerate.\n";
    }
    std::string OpenNs() const { return "namespace Binding {\ninline namespace " + module_ + " {\n\n"; }
    std::string CloseNs() const { return "}  // namespace " + module_ + "\n}  // namespace Binding\n"; }

    std::string EmitType(const TypePlan& p) const {
        const TypeInfo& t = *p.type;
        const std::string base = BaseName(t);
        const std::string rec = base + "Record";
        const bool isClass = t.IsClass();
        const std::string type = isClass ? "::Net::Ref<" + t.cpp_name + ">" : t.cpp_name;
        const size_t n = p.members.size();
        const size_t maskSize = n == 0 ? 1 : (n - 1) / 8 + 1;
        std::set<std::string> headers = p.headers;
        headers.insert("serialization/binding/struct_record.h");
        if (isClass) headers.insert("containers/exception.h");

        std::ostringstream o;
        o << "#pragma once\n" << Head();
        o << fmt::format("// {0}: {1}Bind (id {2}), {1}ArrayBind ({3}), SystemCollectionsGenericList{1}Bind ({4}).\n",
                         t.full_name, base, p.id, p.arrayId, p.listId);
        o << "// Record: " << maskSize << " mask byte" << (maskSize == 1 ? "" : "s")
          << ", then the present members in this order:";
        for (const MemberPlan& m : p.members)
            o << " " << m.member->name;
        o << (n == 0 ? " none.\n\n" : ".\n\n");
        o << "#include <cstdint>\n#include <memory>\n#include <type_traits>\n\n";
        o << Includes(headers, base + "Bind.h") << "\n" << OpenNs();

        o << "struct " << rec << " {\n";
        o << "    using Type = " << type << ";\n";
        o << "    static constexpr int32_t MaskSize = " << maskSize << ";\n\n";
        // WriteS
        o << "    static void WriteS(const Type& value, ::Net::System::ISegment& stream) {\n";
        if (isClass) {
            o << "        if (value == nullptr) throw ::Net::NullReferenceException(\"" << t.full_name
              << " is null: a record cannot be written for it.\");\n";
            o << "        const " << t.cpp_name << "& self = *value;\n";
        } else {
            o << "        const Type& self = value;\n";
        }
        o << "        uint8_t mask[" << maskSize << "] = {};\n";
        o << "        const int32_t pos = stream.Position;\n";
        o << "        for (int32_t k = 0; k < " << maskSize << "; ++k) stream.Write(uint8_t(0));\n";
        for (size_t i = 0; i < n; ++i) {
            const MemberPlan& m = p.members[i];
            const std::string v = "self." + m.member->cpp_get;
            o << fmt::format(
                "        if ({0}) {{\n            mask[{1}] |= 0x{2:02X};\n            {3}::WriteS({4}, stream);\n     "
                "   }}\n",
                Subst(m.plan.condition, v), i / 8, 0x80u >> (i % 8), m.plan.binder, v);
        }
        o << "        uint8_t* const at = stream.Buffer.Data() + pos;\n";
        o << "        for (int32_t k = 0; k < " << maskSize << "; ++k) at[k] = mask[k];\n";
        o << "    }\n\n";
        // Reads
        o << "    // Sets exactly the members whose bits are set; the others keep their values.\n";
        o << "    static void ReadInto(Type& value, ::Net::System::ISegment& stream) { ReadMembers(value, stream, "
             "false); }\n";
        o << "    // Into a fresh value: members that the record leaves out become zero.\n";
        o << "    static void ReadFresh(Type& value, ::Net::System::ISegment& stream) { ReadMembers(value, stream, "
             "true); }\n";
        o << "    static Type ReadS(::Net::System::ISegment& stream) {\n";
        o << "        Type value{};\n        ReadFresh(value, stream);\n        return value;\n    }\n";
        if (!isClass) {
            o << "    // Absent as a member of another record: no member present.\n";
            o << "    static bool IsZero([[maybe_unused]] const Type& self) {\n        return true";
            for (const MemberPlan& m : p.members)
                o << "\n            && !(" << Subst(m.plan.condition, "self." + m.member->cpp_get) << ")";
            o << ";\n    }\n";
        }
        o << "\nprivate:\n";
        o << "    static void ReadMembers(Type& value, ::Net::System::ISegment& stream, [[maybe_unused]] bool fresh) "
             "{\n";
        if (isClass) {
            o << "        if (value == nullptr) value = std::make_shared<" << t.cpp_name << ">();\n";
            o << "        " << t.cpp_name << "& self = *value;\n";
        } else {
            o << "        [[maybe_unused]] Type& self = value;\n";
        }
        o << "        uint8_t mask[" << maskSize << "];\n";
        o << "        for (int32_t k = 0; k < " << maskSize << "; ++k) mask[k] = stream.ReadByte();\n";
        for (size_t i = 0; i < n; ++i) {
            const MemberPlan& m = p.members[i];
            const MemberInfo& mi = *m.member;
            std::string set, reset;
            if (mi.is_field) {
                set = fmt::format("self.{0} = {1}::ReadS(stream);", mi.cpp_set, m.plan.binder);
                reset = fmt::format("self.{0} = {{}};", mi.cpp_set);
            } else {
                set = fmt::format("self.{0}({1}::ReadS(stream));", mi.cpp_set, m.plan.binder);
                reset = fmt::format("self.{0}(std::remove_cvref_t<decltype(self.{1})>{{}});", mi.cpp_set, mi.cpp_get);
            }
            o << fmt::format(
                "        if (mask[{0}] & 0x{1:02X}) {{\n            {2}\n        }} else if (fresh) {{\n            "
                "{3}\n        }}\n",
                i / 8, 0x80u >> (i % 8), set, reset);
        }
        o << "    }\n};\n\n";
        o << fmt::format("class {0}Bind final : public ::Binding::StructBinder<{1}, {2}> {{}};\n", base, rec, p.id);
        o << fmt::format(
            "class {0}ArrayBind final : public ::Binding::Binder<::Binding::StructArrayImpl<{0}Bind>, {1}> {{}};\n",
            base, p.arrayId);
        o << fmt::format(
            "class SystemCollectionsGenericList{0}Bind final\n    : public "
            "::Binding::Binder<::Binding::StructListImpl<{0}Bind>, {1}> {{}};\n\n",
            base, p.listId);
        o << CloseNs();
        return o.str();
    }

    std::string EmitDictionary(const DictionaryBinder& d) const {
        std::set<std::string> headers = d.key.headers;
        headers.insert(d.value.headers.begin(), d.value.headers.end());
        headers.insert("runtime/reflection/collections.h");
        headers.insert("serialization/binding/binder.h");
        std::ostringstream o;
        o << "#pragma once\n" << Head();
        o << fmt::format("// {0}: {1} (id {2}). Count as a varint, then per entry the key and the value.\n\n",
                         d.type->full_name, d.name, d.id);
        o << "#include <cstdint>\n#include <utility>\n\n" << Includes(headers, d.name + ".h") << "\n" << OpenNs();
        o << "struct " << d.name << "Impl {\n";
        o << "    using Key = " << d.key.binder << ";\n";
        o << "    using Mapped = " << d.value.binder << ";\n";
        o << "    using Type = ::Net::Dictionary<Key::Type, Mapped::Type>;\n";
        o << "    static void WriteS(const Type& value, ::Net::System::ISegment& stream) {\n";
        o << "        const int32_t n = value.Count();  // a null dictionary fails here, before anything is written\n";
        o << "        stream.Write(n);\n";
        o << "        for (const auto& [k, v] : value) {\n";
        o << "            Key::WriteS(k, stream);\n            Mapped::WriteS(v, stream);\n        }\n    }\n";
        o << "    static Type ReadS(::Net::System::ISegment& stream) {\n";
        o << "        const int32_t n = stream.ReadInt32();\n";
        o << "        stream.CheckElementCount(n, 1);\n";
        o << "        Type out = Type::New();\n";
        o << "        for (int32_t i = 0; i < n; ++i) {\n";
        o << "            auto k = Key::ReadS(stream);\n            auto v = Mapped::ReadS(stream);\n";
        o << "            out->Add(std::move(k), std::move(v));\n        }\n        return out;\n    }\n};\n\n";
        o << fmt::format("class {0} final : public ::Binding::Binder<{0}Impl, {1}> {{}};\n\n", d.name, d.id);
        o << CloseNs();
        return o.str();
    }

    std::string EmitExtension() const {
        std::set<std::string> headers = {"runtime/reflection/reflection.h",
                                         "serialization/binding/binding_extension.h"};
        for (const TypePlan& p : plans_)
            headers.insert(BindName(*p.type) + ".h");
        std::ostringstream o;
        o << "#pragma once\n" << Head();
        o << "// BindingExtension::SerializeObject and DeserializeObject for the types of module " << module_
          << ".\n\n";
        o << Includes(headers, "") << "\n";
        o << "// Registers the module's binders and its registry (BindingType_" << module_ << ".cpp).\n";
        o << "void TarnRegisterBindings_" << module_ << "(::Net::Reflection::TypeRegistry& registry);\n\n";
        o << "namespace BindingExtension {\n\n";
        for (const TypePlan& p : plans_) {
            const std::string bind = "::Binding::" + BindName(*p.type);
            const std::string type = bind + "::Type";
            o << "inline ::Net::System::SegmentRef SerializeObject(const " << type << "& value) {\n";
            o << "    ::Net::System::PooledSegment segment(::Net::System::BufferPool::Take());\n";
            o << "    " << bind << "::WriteS(value, *segment);\n    return segment.Release();\n}\n";
            o << "inline " << type << " DeserializeObject(const " << type
              << "& value, const ::Net::System::SegmentRef& segment, bool isPush = true) {\n";
            o << "    const ::Net::System::PooledSegment owned(segment, isPush);\n";
            o << "    " << type << " copy = value;\n";
            o << "    " << bind << "::ReadInto(copy, *segment);\n    return copy;\n}\n\n";
        }
        o << "}  // namespace BindingExtension\n";
        return o.str();
    }

    std::string EmitRegistry() const {
        std::set<std::string> headers = {"runtime/reflection/reflection.h", "serialization/binding/i_serialize.h"};
        for (const TypePlan& p : plans_)
            headers.insert(BindName(*p.type) + ".h");
        for (const auto& [name, d] : dictionaries_)
            headers.insert(name + ".h");
        const std::string cls = "BindingType_" + module_;
        std::ostringstream o;
        o << Head();
        o << "// The binder registry of module " << module_ << " and the registration of its binders.\n\n";
        o << "#include <vector>\n\n" << Includes(headers, "") << "\n" << OpenNs();
        o << "class " << cls << " final : public ::Net::Object, public ::Net::Serialize::IBindingType {\n";
        o << "public:\n    " << cls << "() {\n";
        o << "        using ::Net::Reflection::TypeOf;\n";
        std::vector<std::string> binders;
        for (const TypePlan& p : plans_) {
            const std::string base = BaseName(*p.type);
            binders.push_back(base + "Bind");
            binders.push_back(base + "ArrayBind");
            binders.push_back("SystemCollectionsGenericList" + base + "Bind");
        }
        for (const auto& [name, d] : dictionaries_)
            binders.push_back(name);
        o << "        bindTypes_.reserve(" << binders.size() << ");\n";
        for (const std::string& b : binders)
            o << "        bindTypes_.emplace_back(&TypeOf<" << b << "::Type>(), &TypeOf<" << b << ">());\n";
        o << "    }\n\n";
        o << "    int32_t SortingOrder() const override { return 1; }\n";
        o << "    const std::vector<Entry>& BindTypes() const override { return bindTypes_; }\n\n";
        o << "private:\n    std::vector<Entry> bindTypes_;\n};\n\n" << CloseNs() << "\n";
        o << "// Registers every binder of the module as a factory type (\"Binding.<Name>Bind\"; dictionary binders "
             "under\n// their bare name) and the registry as \"Binding.BindingType\", in module "
          << module_
          << ". Before NetConvertFast2::Init()\n// and TypeRegistry::Freeze(); a second call changes nothing.\n";
        o << "void TarnRegisterBindings_" << module_ << "(::Net::Reflection::TypeRegistry& registry) {\n";
        o << "    if (registry.Find(\"" << module_ << "\", \"Binding.BindingType\") != nullptr) return;\n";
        o << "    auto m = registry.Module(\"" << module_ << "\");\n";
        for (const std::string& b : binders) {
            const bool dict = dictionaries_.count(b) != 0;
            o << "    (void)::Net::Reflection::TypeOf<::Binding::" << b << "::Type>();\n";
            o << "    m.Factory<::Binding::" << b << ">(\"" << (dict ? "" : "Binding.") << b << "\");\n";
        }
        o << "    m.Factory<::Binding::" << cls << ">(\"Binding.BindingType\");\n}\n\n";
        o << "extern \"C\" __attribute__((visibility(\"default\"))) void tarn_module_register_" << module_
          << "(::Net::Reflection::TypeRegistry* registry) {\n";
        o << "    TarnRegisterBindings_" << module_ << "(*registry);\n}\n";
        return o.str();
    }

    std::string module_;
    int32_t sortingOrder_;
    const std::vector<const TypeInfo*>& types_;
    std::set<const TypeInfo*> generated_;
    std::vector<TypePlan> plans_;
    std::map<std::string, DictionaryBinder> dictionaries_;
    std::vector<std::string> errors_;
    bool wrapped_ = false;
};

std::string ReadWhole(const std::string& path, bool& exists) {
    std::ifstream in(path, std::ios::binary);
    exists = static_cast<bool>(in);
    if (!exists) return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string Fast2BuildMethod::GetDictionaryBindTypeName(const TypeInfo& type) {
    if (type.generic_args.size() != 2 || type.generic_definition == nullptr) {
        throw ArgumentException(fmt::format("{0} is not a dictionary type.", type.full_name), "type");
    }
    std::string generic = type.generic_definition->name;
    if (const size_t tick = generic.find('`'); tick != std::string::npos) generic.resize(tick);
    const TypeInfo& key = *type.generic_args[0];
    const TypeInfo& value = *type.generic_args[1];
    std::string valueName;
    if (value.IsArray()) {
        valueName = Without(value.name, "+.[]<>") + "ArrayBind";
    } else if (value.IsGenericType()) {
        valueName = Without(Helper::AssemblyHelper::GetCodeTypeName(value.full_name), "+.[]<>,") + "Bind";
    } else {
        valueName = Without(value.full_name, ".+") + "Bind";
    }
    return generic + "_" + Without(key.full_name, ".") + "_" + valueName + "_Bind";
}

std::vector<GeneratedFile> Fast2BuildMethod::Build(const std::string& module, bool isCompress, int32_t sortingOrder,
                                                   const std::vector<const TypeInfo*>& types) {
    if (!isCompress) throw NotSupportedException("Only the mask form of the binders is generated.");
    return Generator(module, sortingOrder, types).Run();
}

std::vector<std::string> Fast2BuildMethod::WriteFiles(const std::string& savePath,
                                                      const std::vector<GeneratedFile>& files) {
    std::vector<std::string> written;
    for (const GeneratedFile& f : files) {
        const std::string path = savePath + "//" + f.name;
        bool exists = false;
        if (ReadWhole(path, exists) == f.text && exists) continue;
        if (const int err = Helper::WriteFileAtomically(path, f.text, 0644); err != 0) {
            throw Exception(fmt::format("Cannot write {0}: {1}", path, std::strerror(err)));
        }
        written.push_back(f.name);
    }
    return written;
}

namespace {

std::string ModuleOf(const std::vector<const Reflection::TypeInfo*>& types) {
    if (types.empty() || types.front()->module == nullptr) throw ArgumentException("No type to bind.", "types");
    return types.front()->module->name;
}

}  // namespace

std::vector<std::string> Fast2BuildMethod::BuildAll(const std::string& savePath, bool isCompress, int32_t sortingOrder,
                                                    const std::vector<const TypeInfo*>& types) {
    return WriteFiles(savePath, Build(ModuleOf(types), isCompress, sortingOrder, types));
}

bool Fast2BuildMethod::DynamicBuild(bool isCompress, int32_t sortingOrder, const std::vector<const TypeInfo*>& types) {
    if (Reflection::TypeRegistry::Instance().IsFrozen()) {
        throw InvalidOperationException("DynamicBuild registers binders: it runs only before TypeRegistry::Freeze().");
    }
    const std::string module = ModuleOf(types);
    std::vector<std::pair<std::string, std::string>> codes;
    for (GeneratedFile& f : Build(module, isCompress, sortingOrder, types))
        codes.emplace_back(std::move(f.name), std::move(f.text));
    const Reflection::Library* library = Helper::AssemblyHelper::DynamicBuild(codes);
    if (library == nullptr) return true;  // logged by the compile; the registry stays as it was
    const std::string entry = "tarn_module_register_" + module;
    auto registerBinders = reinterpret_cast<Reflection::ModuleEntry>(library->Symbol(entry.c_str()));
    if (registerBinders == nullptr) throw Exception(fmt::format("The built library has no {0}.", entry));
    registerBinders(&Reflection::TypeRegistry::Instance());
    NetConvertFast2::Init();
    return true;
}

std::vector<const Reflection::TypeInfo*> Fast2BuildMethod::ModuleTypes(const Reflection::ModuleInfo& module) {
    std::vector<const TypeInfo*> out;
    for (const TypeInfo* t : module.types) {
        if (!t->Is(Reflection::TypeFlag::DataType) || t->IsEnum() || t->IsGenericType() || t->IsArray()) continue;
        if (t->IsValueType() || t->IsClass()) out.push_back(t);
    }
    return out;
}

}  // namespace Net::Serialize
