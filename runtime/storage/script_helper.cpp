#include "runtime/storage/script_helper.h"

#include <atomic>
#include <mutex>

#include "runtime/storage/persist_helper.h"

namespace Net::Helper {

const std::unordered_map<std::string, SequencePoint>& ScriptHelper::Cache() {
    // A mutex and a flag rather than std::call_once: a read that throws must leave the next use free to try again,
    // and call_once over pthread_once does not promise that on every platform and tool (ThreadSanitizer's
    // pthread_once stays "running" after an exception and the next call waits for ever).
    static std::mutex mutex;
    static std::atomic<bool> loaded{false};
    static auto* cache = new std::unordered_map<std::string, SequencePoint>();
    if (!loaded.load(std::memory_order_acquire)) {
        std::lock_guard lock(mutex);
        if (!loaded.load(std::memory_order_relaxed)) {
            *cache =
                PersistHelper::Deserialize<std::unordered_map<std::string, SequencePoint>>("sourceCodeTextPoint.json");
            loaded.store(true, std::memory_order_release);
        }
    }
    return *cache;
}

}  // namespace Net::Helper
