#pragma once
// ThreadGroup: one processing thread of a server and the players it serves. A player joins and leaves through its
// Group (NetPlayer::SetGroup); the processing thread walks a snapshot of the players, taken again only when the
// group's generation has changed since its last pass.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Net::Server {

class NetPlayer;

class ThreadGroup {
public:
    explicit ThreadGroup(std::int32_t id = 0) : Id(id) {}
    virtual ~ThreadGroup() = default;
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // 1 for the first processing thread.
    std::int32_t Id = 0;
    // The name the server keeps the thread under ("NetworkProcessing" and the index from 0).
    std::string ThreadName;
    // The operating system's id of the thread, once it runs (0 before).
    std::atomic<std::int64_t> ThreadId{0};
    // Passes completed since the last traffic report.
    std::atomic<std::int32_t> FPS{0};

    void Add(const std::shared_ptr<NetPlayer>& player);
    void Remove(const NetPlayer* player);
    std::int32_t Count() const;
    // The players now, in the order they joined (a removal moves the last one into the freed place).
    std::vector<std::shared_ptr<NetPlayer>> Snapshot() const;
    // The state of the processing thread's loop, touched by that thread only.
    std::vector<std::shared_ptr<NetPlayer>> walk;
    std::uint64_t walkGeneration = ~std::uint64_t{0};
    std::uint32_t nextHeart = 0;
    std::uint32_t nextSecond = 0;
    bool timed = false;

    // Bumped by every Add and Remove.
    std::uint64_t Generation() const noexcept { return generation_.load(std::memory_order_acquire); }

    // "线程组ID:{0} 线程ID:{1} 玩家数量:{2}".
    std::string ToString() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<NetPlayer>> clients_;
    std::atomic<std::uint64_t> generation_{0};
};

}  // namespace Net::Server
