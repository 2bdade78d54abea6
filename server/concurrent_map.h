#pragma once
// ConcurrentMap: the server's maps of players (by end point, user id and player id). A hash map under a
// reader-writer lock; the walks take a snapshot of the values and never hold the lock while the caller works.

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Net::Server {

template <class K, class V, class Hash = std::hash<K>>
class ConcurrentMap {
public:
    // Adds the pair unless the key is present; false then (the value stays).
    bool TryAdd(const K& key, V value) {
        std::unique_lock lock(mutex_);
        return map_.try_emplace(key, std::move(value)).second;
    }
    // Stores the value under the key, replacing any.
    void Set(const K& key, V value) {
        std::unique_lock lock(mutex_);
        map_.insert_or_assign(key, std::move(value));
    }
    bool TryGetValue(const K& key, V& value) const {
        std::shared_lock lock(mutex_);
        auto it = map_.find(key);
        if (it == map_.end()) return false;
        value = it->second;
        return true;
    }
    bool ContainsKey(const K& key) const {
        std::shared_lock lock(mutex_);
        return map_.find(key) != map_.end();
    }
    // Removes the key; the removed value goes to `value`. False when the key was absent.
    bool TryRemove(const K& key, V& value) {
        std::unique_lock lock(mutex_);
        auto it = map_.find(key);
        if (it == map_.end()) return false;
        value = std::move(it->second);
        map_.erase(it);
        return true;
    }
    bool TryRemove(const K& key) {
        V ignored;
        return TryRemove(key, ignored);
    }
    // Removes the key only while it maps to `expected` (compared with ==).
    bool TryRemoveIf(const K& key, const V& expected) {
        std::unique_lock lock(mutex_);
        auto it = map_.find(key);
        if (it == map_.end() || !(it->second == expected)) return false;
        map_.erase(it);
        return true;
    }
    std::int32_t Count() const {
        std::shared_lock lock(mutex_);
        return std::int32_t(map_.size());
    }
    void Clear() {
        std::unique_lock lock(mutex_);
        map_.clear();
    }
    std::vector<V> SnapshotValues() const {
        std::shared_lock lock(mutex_);
        std::vector<V> values;
        values.reserve(map_.size());
        for (const auto& pair : map_)
            values.push_back(pair.second);
        return values;
    }

    std::vector<std::pair<K, V>> SnapshotPairs() const {
        std::shared_lock lock(mutex_);
        return {map_.begin(), map_.end()};
    }

private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<K, V, Hash> map_;
};

}  // namespace Net::Server
