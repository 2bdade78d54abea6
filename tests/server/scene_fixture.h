#pragma once
// The in-process scene server of the scene tests: the server fixture's frame capture and stepped passes over
// ServerBase<ScenePlayer, TestScene>, with the scene tick thread off unless a test asks for it (the tests update
// scenes by hand). Players and scenes write their hooks into one event log.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/scene_server.h"
#include "server_fixture.h"

namespace SceneTest {

using namespace ServerTest;
using Net::Server::SceneCore;
using Net::Share::Operation;
using Net::Share::OperationList;

// The hooks of players and scenes, in the order they ran.
struct EventLog {
    std::mutex mutex;
    std::vector<std::string> events;
    void Add(std::string e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
    }
    std::vector<std::string> Take() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
};

class ScenePlayer : public NetPlayer {
public:
    EventLog* log = nullptr;
    // When set, OnOperationSync consumes the list.
    bool consumeOperations = false;
    std::function<void()> onUpdate;

    void OnEnter() override {
        if (log) log->Add(Name + ".enter");
    }
    void OnExit() override {
        if (log) log->Add(Name + ".exit");
    }
    void OnUpdate() override {
        if (onUpdate) onUpdate();
    }
    bool OnOperationSync(const OperationList&) override { return consumeOperations; }
};

class TestScene : public Net::Server::NetScene<ScenePlayer> {
public:
    EventLog* log = nullptr;
    std::function<void(const Ref<ScenePlayer>&)> onEnter;

    void OnEnter(const Ref<ScenePlayer>& p) override {
        if (log) log->Add(Name + ".enter " + p->Name);
        if (onEnter) onEnter(p);
    }
    void OnBeginExit(const Ref<ScenePlayer>& p) override {
        if (log) log->Add(Name + ".beginExit " + p->Name);
    }
    void OnExit(const Ref<ScenePlayer>& p) override {
        if (log) log->Add(Name + ".exit " + p->Name);
    }
    void OnRemove() override {
        if (log) log->Add(Name + ".remove");
    }
};

class SceneServer : public Net::Server::ServerBase<ScenePlayer, TestScene> {
public:
    SceneServer() { MaxThread = 1; }
    ~SceneServer() override {
        if (IsRunServer.load()) Close();
    }

    EventLog log;
    // The tick thread runs only when a test asks for it.
    bool tickThread = false;
    std::vector<Ref<TestScene>> groupSet;

    // A new scene in the table whose hooks write into the log.
    Ref<TestScene> Make(const std::string& name) {
        auto scene = std::make_shared<TestScene>();
        scene->log = &log;
        return CreateScene(name, scene);
    }
    Ref<TestScene> Main() { return (*this)[MainSceneName]; }

    // A logged-in player (in the main scene), its records so far dropped.
    Ref<ScenePlayer> Player(const std::string& name) {
        const Net::Sockets::Endpoint ep = Net::Sockets::Endpoint::Loopback(nextPort_++);
        Ref<ScenePlayer> p = AsPlayer(AcceptHander(nullptr, ep));
        p->log = &log;
        Feed(p, RawFrame(NetCmd::OtherCmd, std::vector<std::uint8_t>{0}));
        Pass();
        p->Name = name;
        Take(p);
        return p;
    }
    void Feed(const PlayerRef& p, const Bytes& datagram) {
        Net::System::SegmentRef s =
            Net::System::BufferPool::Take(std::int32_t(std::max<std::size_t>(datagram.size(), 1)));
        if (!datagram.empty()) s->Write(datagram.data(), std::int32_t(datagram.size()));
        s->Position = s->Offset;
        s->Count = std::int32_t(datagram.size());
        ReceiveProcessed(p->RemotePoint, std::move(s), false);
    }
    void Pass() {
        for (const auto& g : ThreadGroups)
            NetworkPass(*g);
    }
    void Deliver(const PlayerRef& p, const Bytes& datagram) {
        Feed(p, datagram);
        Pass();
    }
    // One scene tick by hand, then a pass that sends what it queued.
    void Tick() {
        SceneHost().UpdateScenes();
        Pass();
    }
    std::vector<Record> Take(const PlayerRef& p) {
        std::lock_guard lock(framesMutex_);
        std::vector<Record> r = ParseFrames(frames_[p.get()]);
        frames_[p.get()].clear();
        return r;
    }
    // The operation lists among records.
    static std::vector<OperationList> Lists(const std::vector<Record>& records) {
        std::vector<OperationList> lists;
        for (const Record& r : records) {
            if (r.cmd != NetCmd::OperationSync) continue;
            auto bytes = Net::System::Bytes::CopyOf(r.payload);
            lists.push_back(Net::Share::SerializeHooks::Defaults().OnDeserializeOPT(bytes, 0, bytes.Length()));
        }
        return lists;
    }

    void SendByteData(const PlayerRef& client, std::span<const std::uint8_t> buffer) override {
        ServerCore::SendByteData(client, buffer);
        if (std::int32_t(buffer.size()) <= frame) return;
        std::lock_guard lock(framesMutex_);
        frames_[client.get()].emplace_back(buffer.begin(), buffer.end());
    }
    void OnSceneGroupSet(const Ref<TestScene>& scene) override { groupSet.push_back(scene); }
    Ref<TestScene> OnAddDefaultScene() override {
        Ref<TestScene> scene = ServerBase::OnAddDefaultScene();
        scene->log = &log;
        return scene;
    }
    using ServerBase::SceneHost;

protected:
    void StartProcessThread(Net::Server::ThreadGroup&, std::int32_t) override {}
    void CreateSceneTickThread() override {
        if (tickThread) ServerBase::CreateSceneTickThread();
    }

private:
    std::mutex framesMutex_;
    std::map<const NetPlayer*, std::vector<Bytes>> frames_;
    std::uint16_t nextPort_ = 41000;
};

// Aborts the process when the test has not finished in time: a deadlocked test would otherwise hang the suite.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock lock(mutex_);
              if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
                  std::fprintf(stderr, "watchdog: the scene test deadlocked\n");
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

// An operation list as a client sends it, in one OperationSync record.
inline Bytes OperationFrame(const std::vector<Operation>& opts) {
    OperationList list(0, Net::Array<Operation>::From(opts));
    const Bytes payload = Span(Net::Share::SerializeHooks::Defaults().OnSerializeOPT(list));
    return RawFrame(NetCmd::OperationSync, payload);
}

inline Operation Numbered(std::int32_t i) {
    Operation o(std::uint8_t{7});
    o.index = i;
    return o;
}

}  // namespace SceneTest
