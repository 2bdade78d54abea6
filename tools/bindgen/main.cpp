// tarn_bindgen: writes the binders of one application module. It is linked with the module's registration library,
// which defines TarnRegisterTypes; the binders cover the types it registers in the module.
//
//   tarn_bindgen --module MyGame --sorting-order 2 --out <folder> [--type MyGame.Stats ...]
//
// Without --type every struct and class data type of the module is bound, in registration order. Files whose text is
// unchanged are not rewritten. Exit status 0 on success, 1 on bad input (the reason on standard error), 2 on a bad
// command line.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "runtime/reflection/reflection.h"
#include "serialization/binding/binding_type.h"
#include "tools/bindgen/fast2_build_method.h"

void TarnRegisterTypes(Net::Reflection::TypeRegistry& registry);

namespace {

int Usage() {
    std::fputs("usage: tarn_bindgen --module NAME --sorting-order N --out FOLDER [--type FULL.NAME]...\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string module, out, order;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return Usage();
        const std::string value = argv[++i];
        if (arg == "--module") {
            module = value;
        } else if (arg == "--sorting-order") {
            order = value;
        } else if (arg == "--out") {
            out = value;
        } else if (arg == "--type") {
            names.push_back(value);
        } else {
            return Usage();
        }
    }
    if (module.empty() || out.empty() || order.empty()) return Usage();
    char* end = nullptr;
    const long sortingOrder = std::strtol(order.c_str(), &end, 10);
    if (end == order.c_str() || *end != '\0' || sortingOrder < -1000000 || sortingOrder > 1000000) return Usage();
    try {
        auto& registry = Net::Reflection::TypeRegistry::Instance();
        Net::Serialize::RegisterBinders(registry);
        TarnRegisterTypes(registry);
        const Net::Reflection::ModuleInfo* info = registry.FindModule(module);
        if (info == nullptr) {
            std::fprintf(stderr, "tarn_bindgen: TarnRegisterTypes registers no module %s\n", module.c_str());
            return 1;
        }
        std::vector<const Net::Reflection::TypeInfo*> types;
        if (names.empty()) {
            types = Net::Serialize::Fast2BuildMethod::ModuleTypes(*info);
        } else {
            for (const std::string& n : names) {
                const Net::Reflection::TypeInfo* t = info->Find(n);
                if (t == nullptr) {
                    std::fprintf(stderr, "tarn_bindgen: module %s has no type %s\n", module.c_str(), n.c_str());
                    return 1;
                }
                types.push_back(t);
            }
        }
        const auto files = Net::Serialize::Fast2BuildMethod::Build(module, true, int32_t(sortingOrder), types);
        for (const std::string& name : Net::Serialize::Fast2BuildMethod::WriteFiles(out, files))
            std::printf("tarn_bindgen: wrote %s\n", name.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarn_bindgen: %s\n", e.what());
        return 1;
    }
}
