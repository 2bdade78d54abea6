/*
 * Turns type names into reflection records and back into readable names, finds and creates
 * implementers of an interface, and compiles or loads libraries at run time. Name lookups go
 * through process-wide tables of found and missing names, guarded by one shared mutex; a miss
 * there goes to the type registry, and a bracketed generic name is then taken apart and resolved
 * piece by piece. The string helpers at the end serve that parsing as well as outside callers, and
 * count in UTF-16 code units wherever a length, an index or a non-ASCII character is involved.
 */
#include "runtime/assembly_helper.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include "containers/exception.h"
#include "runtime/logging/n_debug.h"
#include "runtime/reflection/type_registry.h"
#include "runtime/reflection/value.h"
#include "runtime/text/text_encoding.h"
#include "runtime/extensions/type_extend.h"

namespace Net::Helper {

using Event::NDebug;
using Reflection::TypeRegistry;

namespace {

// The mutex guards all three members: readers take it shared, writers exclusive. A name may stand
// in both tables, in which case type_dict wins because GetTypeAt asks it first.
struct Tables {
    std::shared_mutex mutex;
    std::unordered_map<std::string, const Reflection::TypeInfo*> type_dict;
    std::unordered_set<std::string> not_types;
    size_t found_entries = 0;  // type_dict entries made by lookups, the ones TypeDictMax bounds
};

Tables& GetTables() {
    static Tables* const tables = new Tables();  // never destroyed: network threads may look up at exit
    return *tables;
}

// Stores a lookup result if there is room. Lookups run without the lock, so two threads may
// resolve the same name at once; the second finds the entry here and leaves without counting it
// twice. At the limit the caller still gets its type, only uncached, and a negative limit counts
// as 0.
void CacheFound(std::string_view name, const Reflection::TypeInfo* type) {
    Tables& t = GetTables();
    std::unique_lock lock(t.mutex);
    if (t.type_dict.count(std::string(name)) != 0) return;
    if (t.found_entries >= static_cast<size_t>(std::max(0, AssemblyHelper::TypeDictMax.load()))) return;
    t.type_dict.emplace(std::string(name), type);
    ++t.found_entries;
}

void LogMissing(std::string_view name) {
    std::string line = "找不到类型:";
    line += name;
    line += ", 类型太复杂时需要使用 AssemblyHelper.AddFindType(type) 标记后面要查找的类";
    NDebug::LogError(line);
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The registry's lookup by name, which honours an assembly-qualified name ("Type, Module, ...").
const Reflection::TypeInfo* LookupByName(std::string_view name) {
    // Only a comma outside all brackets separates the type from its module. In "A`1[[B, M]], N, X"
    // the comma after B is at depth 2 and is skipped; the next one, at depth 0, gives the type
    // "A`1[[B, M]]" and the module "N", and whatever follows the module is ignored.
    TypeRegistry& registry = TypeRegistry::Instance();
    int depth = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '[') ++depth;
        if (name[i] == ']') --depth;
        if (name[i] == ',' && depth == 0) {
            std::string_view module = name.substr(i + 1);
            module = Trim(module.substr(0, module.find(',')));
            return registry.Find(module, Trim(name.substr(0, i)));
        }
    }
    return registry.Find(name);
}

// Positions are UTF-16 code units for characters outside ASCII; ASCII characters are single bytes in UTF-8.
bool IsAscii(char16_t c) {
    return c < 0x80;
}

}  // namespace

const Reflection::TypeInfo* AssemblyHelper::GetType(std::string_view typeName) {
    return GetTypeAt(typeName, 0);
}

// Resolves in three stages: the tables, the registry, then composition from the parts of a generic
// name. The depth argument counts the nested calls made for those parts. Each level that fails
// writes its own log line, so one bad argument is reported for itself and again for the name
// around it.
const Reflection::TypeInfo* AssemblyHelper::GetTypeAt(std::string_view typeName, int32_t depth) {
    Tables& tables = GetTables();
    const std::string key(typeName);
    bool known_missing = false;
    {
        // The shared lock ends with this block. It must be released before the registry lookup and
        // the recursion below, since CacheFound and the insertion into not_types take the same
        // mutex exclusively and would deadlock.
        std::shared_lock lock(tables.mutex);
        auto it = tables.type_dict.find(key);
        if (it != tables.type_dict.end()) return it->second;
        known_missing = tables.not_types.count(key) != 0;
    }
    // A name already recorded as missing skips the registry and goes straight to the log and null.
    // Such a name resolves again once AddFindType has put it into type_dict.
    if (!known_missing) {
        // The registry answers with the first module in load order: the framework's and the core types first,
        // then the modules as they were loaded.
        if (const TypeInfo* t = LookupByName(typeName)) {
            CacheFound(typeName, t);
            return t;
        }
        const size_t open = typeName.find('[');
        // Only names without a bracket are remembered as missing. A generic name that fails is
        // tried afresh on each call, so it can succeed once its parts are known.
        if (open == std::string_view::npos) {
            std::unique_lock lock(tables.mutex);
            if (tables.not_types.size() < static_cast<size_t>(std::max(0, NotTypesMax.load()))) {
                tables.not_types.insert(key);
            }
        } else if (depth < MaxGenericDepth) {
            const TypeInfo* outer = GetTypeAt(typeName.substr(0, open), depth + 1);
            if (outer != nullptr) {
                std::string rest(typeName.substr(open + 1));
                // Cuts the bracket that closes the outer type, and everything after it. For
                // "A`1[B`1[C]]" the rest is "B`1[C]]", which holds one '['; the ']' with
                // zero-based number 1 is therefore the outer one, and "B`1[C]" remains.
                StringHelper::RemoveHit(rest, u']', StringHelper::FindHitCount(rest, u'['));
                std::vector<const TypeInfo*> args;
                bool resolved = true;
                // With a single parameter the whole rest is one argument, so commas inside it are
                // left alone. Otherwise the rest is split at the commas: "B,C" gives "B" and "C".
                if (outer->generic_arity == 1) {
                    const TypeInfo* a = GetTypeAt(rest, depth + 1);
                    resolved = a != nullptr;
                    args.push_back(a);
                } else {
                    size_t start = 0;
                    for (;;) {
                        const size_t comma = rest.find(',', start);
                        // When no comma is left, npos as the count takes everything to the end of
                        // the rest.
                        const std::string_view piece =
                            std::string_view(rest).substr(start, comma == std::string::npos ? comma : comma - start);
                        const TypeInfo* a = GetTypeAt(piece, depth + 1);
                        if (a == nullptr) {
                            resolved = false;
                            break;
                        }
                        args.push_back(a);
                        if (comma == std::string::npos) break;
                        start = comma + 1;
                    }
                }
                if (resolved) {
                    // Nothing is instantiated at run time: the instance must have been composed in this process.
                    if (const TypeInfo* made = TypeRegistry::Instance().MakeGenericType(*outer, args)) {
                        CacheFound(typeName, made);
                        return made;
                    }
                }
            }
        }
    }
    LogMissing(typeName);
    return nullptr;
}

// Registers the type under its full name, replacing an entry of that name. These entries are not
// counted in found_entries, so they are accepted even when the lookup cache is full. The table
// keeps only the pointer, so the type record must outlive it.
void AssemblyHelper::AddFindType(const TypeInfo& type) {
    Tables& t = GetTables();
    std::unique_lock lock(t.mutex);
    t.type_dict[type.full_name] = &type;
}

// Bypasses the tables altogether: nothing is cached, a recorded miss is ignored and a failure is
// not logged.
const Reflection::TypeInfo* AssemblyHelper::GetTypeNotOptimized(std::string_view typeName) {
    for (const Reflection::ModuleInfo* m : TypeRegistry::Instance().Modules()) {
        if (const TypeInfo* t = m->Find(typeName)) return t;
    }
    return TypeRegistry::Instance().Find(typeName);  // composed instances belong to no module's list
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on adding
// entries.
std::unordered_map<std::string, const Reflection::TypeInfo*> AssemblyHelper::TypeDict() {
    Tables& t = GetTables();
    std::shared_lock lock(t.mutex);
    return t.type_dict;
}

std::unordered_set<std::string> AssemblyHelper::NotTypes() {
    Tables& t = GetTables();
    std::shared_lock lock(t.mutex);
    return t.not_types;
}

// Builds the name recursively and wraps each part in the marker pair for its kind, the "base"
// pairs being for primitives. A generic type's own name stays unwrapped and only its arguments get
// markers: with empty markers, "N.A`1" over "N.B" gives "N.A<N.B>".
std::string AssemblyHelper::GetTypeName(const TypeInfo& type, std::string_view baseBegin, std::string_view baseEnd,
                                        std::string_view normalBegin, std::string_view normalEnd,
                                        std::string_view baseArrayBegin, std::string_view baseArrayEnd,
                                        std::string_view arrayBegin, std::string_view arrayEnd,
                                        std::string_view baseGenericBegin, std::string_view baseGenericEnd,
                                        std::string_view genericBegin, std::string_view genericEnd) {
    const auto recurse = [&](const TypeInfo& t) {
        return GetTypeName(t, baseBegin, baseEnd, normalBegin, normalEnd, baseArrayBegin, baseArrayEnd, arrayBegin,
                           arrayEnd, baseGenericBegin, baseGenericEnd, genericBegin, genericEnd);
    };
    std::string out;
    if (type.IsArray()) {
        const TypeInfo* item = TypeExtend::GetArrayItemType(type);
        // When the helper yields no item type, the element recorded on the array itself is used;
        // without either, only "[]" is written between the markers.
        if (item == nullptr) item = type.element;
        if (item != nullptr && !item->IsPrimitive()) {
            out.append(arrayBegin).append(recurse(*item)).append("[]").append(arrayEnd);
        } else {
            out.append(baseArrayBegin)
                .append(fmt::format("{0}[]", item != nullptr ? item->full_name : std::string()))
                .append(baseArrayEnd);
        }
        return out;
    }
    if (!type.IsGenericType()) {
        std::string name = type.full_name;
        // A '+' separates a nested type from its outer type in the full name; source code writes a
        // dot there.
        std::replace(name.begin(), name.end(), '+', '.');
        if (type.IsPrimitive()) {
            out.append(baseBegin).append(name).append(baseEnd);
        } else {
            out.append(normalBegin).append(name).append(normalEnd);
        }
        return out;
    }
    out = type.full_name.substr(0, type.full_name.find('`'));
    out += '<';
    for (const TypeInfo* arg : type.generic_args) {
        if (!arg->IsPrimitive()) {
            out.append(genericBegin).append(recurse(*arg)).append(genericEnd);
        } else {
            out.append(baseGenericBegin).append(arg->full_name).append(baseGenericEnd);
        }
        out += ',';
    }
    // The loop above adds a comma after each argument, so the last one has to go before the
    // closing bracket.
    while (!out.empty() && out.back() == ',')
        out.pop_back();
    out += '>';
    return out;
}

// Rewrites a reflection name as source text, working from the outermost generic inwards.
// "A`1[B`1[C]]" first becomes "A<B`1[C]>" and then "A<B<C>>".
std::string AssemblyHelper::GetCodeTypeName(std::string_view fullName) {
    // The delimiters are ASCII, so walking the UTF-8 bytes is safe.
    std::string s(fullName);
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '`') {
            ++i;
            continue;
        }
        s[i] = '<';
        for (size_t j = i + 1; j + 1 < s.size(); ++j) {
            // A '[' directly followed by ']' marks an array, not an argument list, so it is passed
            // over.
            if (s[j] == '[' && s[j + 1] != ']') {
                s.erase(i + 1, j - i);  // the parameter count and the bracket
                break;
            }
        }
        const size_t lt = s.find('<', i + 1);
        if (lt != std::string::npos) s.erase(i + 1, lt - i);
        // Searches from the end, because the last ']' closes the outermost list still open. The
        // ']' of an array's "[]" is skipped: "A<B[]]" becomes "A<B[]>". Stopping at index 1 keeps
        // s[j - 1] inside the string.
        for (size_t j = s.size(); j-- > 1;) {
            if (s[j] == ']' && s[j - 1] != '[') {
                s[j] = '>';
                break;
            }
        }
        i += 2;
    }
    return s;
}

const Reflection::ModuleInfo* AssemblyHelper::GetRunAssembly(std::string_view assemblyName) {
    return TypeRegistry::Instance().FindModule(assemblyName);
}

// The result follows module order and, within a module, the order of its type list.
std::vector<const Reflection::TypeInfo*> AssemblyHelper::GetInterfaceTypes(const TypeInfo& interfaceType) {
    std::vector<const TypeInfo*> out;
    const TypeInfo* const candidates[] = {&interfaceType};
    for (const Reflection::ModuleInfo* m : TypeRegistry::Instance().Modules()) {
        for (const TypeInfo* t : m->types) {
            if (TypeExtend::IsInterfaceType(*t, candidates)) out.push_back(t);
        }
    }
    return out;
}

std::vector<Ref<Object>> AssemblyHelper::GetInterfaceInstances(const TypeInfo& interfaceType) {
    std::vector<Ref<Object>> out;
    for (const TypeInfo* t : GetInterfaceTypes(interfaceType)) {
        // Interfaces and abstract types cannot be created and are passed over silently, whereas a
        // concrete type without a factory ends the call with an exception, and the instances made
        // up to then are not returned.
        if (t->IsInterface() || t->IsAbstract()) continue;
        if (t->factory == nullptr) {
            throw NotSupportedException(
                fmt::format("No parameterless constructor defined for type '{0}'.", t->full_name));
        }
        out.push_back(t->factory());
    }
    return out;
}

// One settings object for the whole process, handed out by reference; changes made through it
// apply to later DynamicBuild calls. No lock guards it, so set it up before building from several
// threads.
Reflection::CompilerSettings& AssemblyHelper::Compiler() {
    static Reflection::CompilerSettings* const settings = new Reflection::CompilerSettings();
    return *settings;
}

// Compiles the sources, then loads the result. Compile errors and most load errors are logged and
// reported as null, so the caller must check the pointer.
const Reflection::Library* AssemblyHelper::DynamicBuild(std::span<const std::pair<std::string, std::string>> codes,
                                                        std::span<const std::string> includeDllPaths) {
    Reflection::CompileResult result = Reflection::CompileLibrary(Compiler(), codes, includeDllPaths);
    if (!result.succeeded) {
        NDebug::LogError(std::string_view("编译错误："));
        for (const std::string& e : result.errors)
            NDebug::LogError(std::string_view(e));
        return nullptr;
    }
    const Reflection::Library* library = nullptr;
    try {
        library = &Reflection::LoadLibrary(result.library, "DynamicBuild");
    } catch (const InvalidOperationException&) {
        throw;
    } catch (const Exception& e) {
        // The loader binds the library's symbols here; an unresolved one is the link error of this build.
        NDebug::LogError(std::string_view("编译错误："));
        NDebug::LogError(std::string_view(e.Message()));
        return nullptr;
    }
    NDebug::Log(std::string_view("动态编译完成!"));
    return library;
}

const Reflection::Library* AssemblyHelper::DynamicBuild(std::span<const std::pair<std::string, std::string>> codes) {
    // Libraries loaded before are not linked in: a file-linked copy would be loaded a second time beside the one
    // in memory. The new library binds to the framework of this executable.
    return DynamicBuild(codes, {});
}

// Loads the library and calls the first static method of the given name on the entry type, without
// arguments. The first module that has the entry type decides: if the type lacks such a method,
// the search ends there and nothing is called. An absent type or method raises no error here.
void AssemblyHelper::HotfixLoad(const std::string& dllPath, std::string_view entryTypeName,
                                std::string_view invokeMethodName) {
    const Reflection::Library& library = Reflection::LoadLibraryFile(dllPath);
    for (const Reflection::ModuleInfo* m : library.Modules()) {
        const TypeInfo* type = m->Find(entryTypeName);
        if (type == nullptr) continue;
        for (const Reflection::MethodInfo& method : type->methods) {
            if (method.is_static && method.name == invokeMethodName) {
                method.Invoke(Value(), {});
                return;
            }
        }
        return;
    }
}

// ---- StringHelper ----

int32_t StringHelper::FindHitCount(std::string_view text, char16_t value) {
    // Bytes of multi-byte UTF-8 sequences are all 0x80 or above, so an ASCII value can be counted
    // in the raw bytes without conversion.
    if (IsAscii(value)) return static_cast<int32_t>(std::count(text.begin(), text.end(), static_cast<char>(value)));
    const std::u16string units = Text::ToUtf16(text);
    return static_cast<int32_t>(std::count(units.begin(), units.end(), value));
}

// Cuts the text from the hit with the zero-based number hitCount to the end, that hit included.
// "a]b]c" with ']' and 1 becomes "a]b". With fewer hits, or a negative number, the text stays as
// it is.
void StringHelper::RemoveHit(std::string& text, char16_t value, int32_t hitCount) {
    if (hitCount < 0) return;
    if (IsAscii(value)) {
        int32_t seen = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            // The counter moves only on a match, because && skips the increment for other
            // characters.
            if (text[i] == static_cast<char>(value) && seen++ == hitCount) {
                text.erase(i);
                return;
            }
        }
        return;
    }
    std::u16string units = Text::ToUtf16(text);
    int32_t seen = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        if (units[i] == value && seen++ == hitCount) {
            units.erase(i);
            text = Text::ToUtf8(units);
            return;
        }
    }
}

void StringHelper::CheckSqlString(std::string& value, int32_t length) {
    if (length < 0) throw ArgumentOutOfRangeException("Length cannot be less than zero.", "length");
    std::u16string units = Text::ToUtf16(value);
    // The cut comes before the escaping, so an escape pair is never split, but the result can be
    // longer than the limit: "a'b" cut to 2 units is "a'" and leaves as "a\'", 3 units.
    if (units.size() > static_cast<size_t>(length)) units.resize(static_cast<size_t>(length));
    std::u16string escaped;
    escaped.reserve(units.size());
    for (char16_t c : units) {
        if (c == u'\\') {
            escaped += u"\\\\";
        } else if (c == u'\'') {
            escaped += u"\\'";
        } else {
            escaped += c;
        }
    }
    value = Text::ToUtf8(escaped);
}

// Finds the first position where the text matches, or where the characters run out in the middle
// of a match. In "abcde" the text "def" gives 3, since "de" matches up to the end; a caller
// reading in pieces must therefore expect a partial hit at the tail.
int32_t StringHelper::IndexOf(const std::vector<char16_t>& chars, std::string_view text) {
    const std::u16string pattern = Text::ToUtf16(text);
    for (size_t i = 0; i < chars.size(); ++i) {
        size_t j = 0;
        size_t k = i;
        while (k < chars.size() && j < pattern.size() && chars[k] == pattern[j]) {
            ++k;
            ++j;
        }
        if (j == pattern.size()) return static_cast<int32_t>(i);
        if (k == chars.size() && j >= 1) return static_cast<int32_t>(i);
    }
    return -1;
}

namespace {

// An index equal to the size passes when the count is 0. Both values are known to be non-negative
// before the casts, so the sum cannot wrap.
void CheckRange(size_t size, int32_t index, int32_t count) {
    if (index < 0) throw ArgumentOutOfRangeException("Non-negative number required.", "index");
    if (count < 0) throw ArgumentOutOfRangeException("Non-negative number required.", "count");
    if (static_cast<size_t>(index) + static_cast<size_t>(count) > size) {
        throw ArgumentOutOfRangeException(
            "Offset and length were out of bounds for the array or count is greater than the number of elements "
            "from index to the end of the source collection.",
            "count");
    }
}

}  // namespace

void StringHelper::Remove(std::vector<char16_t>& chars, int32_t index, int32_t count) {
    CheckRange(chars.size(), index, count);
    chars.erase(chars.begin() + index, chars.begin() + index + count);
}

std::string StringHelper::ToString(const std::vector<char16_t>& chars) {
    return Text::ToUtf8(std::u16string_view(chars.data(), chars.size()));
}

std::vector<char16_t> StringHelper::Substring(const std::vector<char16_t>& chars, int32_t index, int32_t count) {
    CheckRange(chars.size(), index, count);
    return std::vector<char16_t>(chars.begin() + index, chars.begin() + index + count);
}

// Removes the given strings one after another, each from the result of the one before: "abcd"
// without "bc" and then "ad" ends up empty. A match formed only by joining the remains is not
// removed in the same pass, so "aabb" without "ab" gives "ab".
std::string StringHelper::ReplaceClear(std::string_view self, std::span<const std::string_view> pars) {
    std::string out(self);
    for (std::string_view p : pars) {
        // An empty pattern would match at every position without advancing, and the loop below
        // would never end.
        if (p.empty()) throw ArgumentException("String cannot be of zero length.", "oldValue");
        std::string next;
        next.reserve(out.size());
        size_t pos = 0;
        for (size_t hit; (hit = out.find(p, pos)) != std::string::npos; pos = hit + p.size()) {
            next.append(out, pos, hit - pos);
        }
        next.append(out, pos, std::string::npos);
        out = std::move(next);
    }
    return out;
}

}  // namespace Net::Helper
