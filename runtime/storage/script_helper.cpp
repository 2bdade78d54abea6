#include "runtime/storage/script_helper.h"

#include <mutex>

#include "runtime/storage/persist_helper.h"

namespace Net::Helper {

const std::unordered_map<std::string, SequencePoint>& ScriptHelper::Cache() {
    static std::once_flag once;
    static auto* cache = new std::unordered_map<std::string, SequencePoint>();
    std::call_once(once, [] {
        *cache = PersistHelper::Deserialize<std::unordered_map<std::string, SequencePoint>>("sourceCodeTextPoint.json");
    });
    return *cache;
}

}  // namespace Net::Helper
