/*
 * Guards the player list with one mutex and bumps the generation under the same lock, so a changed
 * number tells the processing thread to copy the list again.
 */
#include "server/thread_group.h"

#include <algorithm>

#include <fmt/format.h>

#include "server/net_player.h"

namespace Net::Server {

void ThreadGroup::Add(const std::shared_ptr<NetPlayer>& player) {
    if (!player) return;
    std::lock_guard lock(mutex_);
    clients_.push_back(player);
    generation_.fetch_add(1, std::memory_order_acq_rel);
}

void ThreadGroup::Remove(const NetPlayer* player) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(clients_.begin(), clients_.end(), [&](const auto& p) { return p.get() == player; });
    if (it == clients_.end()) return;
    // The last player takes the freed place.
    *it = std::move(clients_.back());
    // Removing B from A, B, C, D leaves A, D, C.
    clients_.pop_back();
    generation_.fetch_add(1, std::memory_order_acq_rel);
}

std::int32_t ThreadGroup::Count() const {
    std::lock_guard lock(mutex_);
    return std::int32_t(clients_.size());
}

std::vector<std::shared_ptr<NetPlayer>> ThreadGroup::Snapshot() const {
    std::lock_guard lock(mutex_);
    // The copied pointers keep a player alive during the walk even if Remove drops it meanwhile.
    return clients_;
}

std::string ThreadGroup::ToString() const {
    // Count locks the non-recursive mutex_, so it must not be held here.
    return fmt::format("线程组ID:{0} 线程ID:{1} 玩家数量:{2}", Id, ThreadId.load(std::memory_order_relaxed), Count());
}

}  // namespace Net::Server
