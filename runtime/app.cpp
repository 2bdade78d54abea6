/*
 * Links types to their start-up methods through a JSON file that outlives the process. Collect
 * scans the reflection registry and writes one method name per type; Init reads that object back,
 * checks its shape, then resolves each pair against the loaded modules and invokes it. The two
 * share nothing but the file, so Init sees only what the last successful Collect wrote.
 */
#include "runtime/app.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>

#include "containers/exception.h"
#include "runtime/storage/persist_helper.h"
#include "runtime/reflection/type_registry.h"
#include "runtime/reflection/value.h"
#include "runtime/startup_method.h"

namespace Net::Config {

namespace {

constexpr const char* kFileName = "runtimeOnLoad.json";

// The static method of that name declared by the type itself (not inherited), or null.
const Net::Reflection::MethodInfo* FindStatic(const Net::Reflection::TypeInfo& type, const std::string& name) {
    for (const Net::Reflection::MethodInfo& method : type.methods)
        if (method.is_static && method.declaring == &type && method.name == name) return &method;
    return nullptr;
}

}  // namespace

void App::Collect() {
    // The ordered variant keeps insertion order, so the scan order becomes the file order and,
    // within one module, the call order of Init.
    nlohmann::ordered_json map = nlohmann::ordered_json::object();
    for (const Net::Reflection::ModuleInfo* module : Net::Reflection::TypeRegistry::Instance().Modules()) {
        for (const Net::Reflection::TypeInfo* type : module->types) {
            if (type->IsInterface()) continue;
            for (const Net::Reflection::MethodInfo& method : type->methods) {
                if (!method.is_static || method.declaring != type) continue;
                if (method.HasAttribute<Net::Share::StartupMethod>()) map[type->full_name] = method.name;
            }
        }
    }
    Net::Helper::PersistHelper::Serialize(map, kFileName);
}

void App::Setup() {
    Init();
}

void App::Init() {
    nlohmann::ordered_json map = Net::Helper::PersistHelper::Deserialize<nlohmann::ordered_json>(kFileName);
    if (map.is_null()) return;
    if (!map.is_object())
        throw FormatException(std::string("The start-up registry ") + kFileName +
                              " must be an object of type names and method names.");
    // Every value is checked before the first Invoke, so a malformed entry stops Init before any
    // start-up method has run.
    for (const auto& entry : map.items())
        if (!entry.value().is_string())
            throw FormatException(std::string("The start-up registry ") + kFileName + " gives " + entry.key() +
                                  " a method name that is not a text.");
    if (map.empty()) return;

    // Modules form the outer loop, so an earlier module's methods run first even when their
    // entries stand later in the file.
    for (const Net::Reflection::ModuleInfo* module : Net::Reflection::TypeRegistry::Instance().Modules()) {
        for (const auto& entry : map.items()) {
            const Net::Reflection::TypeInfo* type = module->Find(entry.key());
            if (type == nullptr) continue;
            const Net::Reflection::MethodInfo* method = FindStatic(*type, entry.value().get<std::string>());
            if (method == nullptr) continue;
            method->Invoke(Net::Value(), std::span<const Net::Value>());
        }
    }
}

}  // namespace Net::Config
