// The server with its own threads: start and stop, the thread names and groups, the combined hooks, Instance,
// the run modes of server methods on their threads, and immediate send passes racing the owner's.

#include <dirent.h>

#include <condition_variable>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "../protocol/log_capture.h"
#include "server_fixture.h"

namespace ServerTest {
namespace {

using Net::Testing::LogCapture;

// The names of the process's threads now.
std::vector<std::string> ProcessThreadNames() {
    std::vector<std::string> names;
    // Linux lists each thread of the process as a directory named by its id, with the thread's
    // name in its comm file. If the directory cannot be opened the result is empty, and a count
    // taken from it is 0.
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir)) {
            // Skips the entries "." and ".."; thread ids start with a digit.
            if (e->d_name[0] == '.') continue;
            // A thread may end between readdir and this open. The read then fails and leaves an
            // empty name, which matches no prefix.
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}
// Counts threads as the kernel knows them, independently of the server's own list. The two use
// different names, NetworkProcessing0 in the list and the short NetProc form on the thread, since
// Linux keeps no more than 15 characters of a thread name.
int CountProcessing() {
    int n = 0;
    for (const std::string& name : ProcessThreadNames())
        if (name.rfind("NetProc", 0) == 0) ++n;
    return n;
}

// Signals every login.
struct Logins {
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;
    // The handler holds a pointer to this object and can run on a processing thread, so the server
    // has to be closed before the Logins goes away.
    void Attach(TestServer& s) {
        s.OnAddClientHandle.Add([this](const PlayerRef&) {
            std::lock_guard lock(mutex);
            ++count;
            cv.notify_all();
        });
    }
    // The count is tested under the mutex before waiting, so a login that came earlier is not
    // missed. It is not reset between runs: after a restart the second login is awaited with 2.
    // The result is false after ten seconds without enough logins.
    bool WaitFor(int n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return count >= n; });
    }
};

TEST(ServerThreads, StartCloseAndRestart) {
    TestServer server;
    server.threaded = true;
    server.MaxThread = 4;
    server.Start(9543);
    EXPECT_EQ(server.ServerThreadNames(), (std::vector<std::string>{"NetworkProcessing0", "NetworkProcessing1",
                                                                    "NetworkProcessing2", "NetworkProcessing3"}));
    ASSERT_EQ(server.ThreadGroups.size(), 4u);
    // Group ids start at 1, while the numbers in the thread names start at 0.
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(server.ThreadGroups[i]->Id, std::int32_t(i + 1));
    EXPECT_EQ(CountProcessing(), 4);
    // A second Start throws, and the first run goes on serving.
    try {
        server.Start(9543);
        ADD_FAILURE() << "no exception";
    } catch (const Net::Exception& e) {
        EXPECT_STREQ(e.what(), "服务器已经运行，不可重新启动，请先关闭后在重启服务器");
    }
    Logins logins;
    logins.Attach(server);
    PlayerRef p = server.Connect();
    server.Feed(p, RawFrame(NetCmd::OtherCmd));
    EXPECT_TRUE(logins.WaitFor(1));

    server.Close();
    EXPECT_TRUE(server.ServerThreadNames().empty());
    EXPECT_EQ(CountProcessing(), 0);
    EXPECT_TRUE(p->isDispose.load());
    EXPECT_EQ(server.AllClients.Count(), 0);

    // Restarted, it serves again, with user ids from the start.
    server.MaxThread = 2;
    server.Start(9543);
    EXPECT_EQ(server.ThreadGroups.size(), 2u);
    PlayerRef q = server.Connect();
    EXPECT_EQ(q->UserID, 10000);
    server.Feed(q, RawFrame(NetCmd::OtherCmd));
    EXPECT_TRUE(logins.WaitFor(2));
    server.Close();
    EXPECT_EQ(CountProcessing(), 0);
}

TEST(ServerThreads, CloseFromAHandlerOnAProcessingThread) {
    TestServer server;
    server.threaded = true;
    std::promise<void> closed;
    server.OnRevdBufferHandle.Add([&](const PlayerRef&, const RPCModel&) {
        server.Close();
        // A promise can be set once, so the handler must run once. The first record is used up by
        // the login, the second comes here, and the third finds its player gone.
        closed.set_value();
    });
    server.Start(9543);
    PlayerRef p = server.Connect();
    Bytes body;
    AppendRecord(body, Net::Protocol::LeadRaw, NetCmd::OtherCmd, Bytes{});  // logs in
    AppendRecord(body, Net::Protocol::LeadRaw, NetCmd::OtherCmd, Bytes{});  // closes
    AppendRecord(body, Net::Protocol::LeadRaw, NetCmd::OtherCmd, Bytes{});  // finds the player removed
    // All three records travel in one frame, so the third is already in hand when the second
    // closes the server from the middle of the processing loop.
    server.Feed(p, Frame(body));
    ASSERT_EQ(closed.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(server.IsRunServer.load());
    EXPECT_TRUE(server.ServerThreadNames().empty());
    // A new run joins the thread that closed the last one.
    server.OnRevdBufferHandle.Clear();
    server.Start(9543);
    server.Close();
    EXPECT_EQ(CountProcessing(), 0);
}

TEST(ServerThreads, CombinedHooksRunAfterTheApplicationsAndLeaveWithClose) {
    TestServer server;
    LogCapture log;
    std::vector<std::string> order;
    std::mutex mutex;
    server.OnHasConnectHandle.Add([&](const PlayerRef&) {
        std::lock_guard lock(mutex);
        order.push_back("app");
    });
    // The server's own hook is seen through the line it logs, so its place in the order is taken
    // from the log handler.
    auto watch = Net::Event::NDebug::LogHandle().Add([&](const std::string& line) {
        if (line.find("连接服务器!") == std::string::npos) return;
        std::lock_guard lock(mutex);
        order.push_back("hook");
    });
    server.Start(9543);
    // The application's handler plus the one added by Start. Close takes back just its own, which
    // leaves 1.
    EXPECT_EQ(server.OnHasConnectHandle.Count(), 2u);
    server.Connect();
    EXPECT_EQ(order, (std::vector<std::string>{"app", "hook"}));
    server.Close();
    EXPECT_EQ(server.OnHasConnectHandle.Count(), 1u);
    const auto lines = log.Texts(Net::Event::LogType::Log);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "服务器已关闭！"), lines.end());
    // The log handle is shared by the process, and this handler refers to locals of the test.
    Net::Event::NDebug::LogHandle().Remove(watch);
}

TEST(ServerThreads, InstanceIsTheFirstServerUntilItCloses) {
    TestServer first, second;
    first.Start(9543);
    second.Start(9544);
    // Starting the second server does not replace the first. When the first closes, Instance
    // becomes empty and does not pass to the second, although that one is still running.
    EXPECT_EQ(TestServer::Instance.load(), &first);
    first.Close();
    EXPECT_EQ(TestServer::Instance.load(), nullptr);
    second.Close();
}

TEST(ServerThreads, RunModesRunOnTheirThreads) {
    TestServer server;
    server.threaded = true;
    auto service = std::make_shared<Service>();
    server.AddRpc(service);
    server.Start(9543);
    Logins logins;
    logins.Attach(server);
    LogCapture log;
    PlayerRef p = server.Connect();
    server.Feed(p, RawFrame(NetCmd::OtherCmd));
    // The first frame is used up by the login, so the calls are sent once it is known to be done.
    ASSERT_TRUE(logins.WaitFor(1));
    Bytes body;
    for (const char* name : {"Safe", "Plain", "Async", "Single", "Boom", "AsyncBoom"}) {
        const Bytes payload = CallPayload(name, ObjectArray{Value(std::int32_t{name[0]})});
        AppendRecord(body, Net::Protocol::LeadCall, NetCmd::CallRpc, payload);
    }
    server.Feed(p, Frame(body));
    // Six calls are sent and four are awaited here; the failures of the Boom calls are looked for
    // in the log at the end.
    ASSERT_TRUE(service->WaitFor(4));
    std::map<std::string, Seen> by;
    // The text before the colon is the method name, so the records can be looked up whatever order
    // the threads finished in.
    for (const Seen& s : service->Seen_())
        by[s.call.substr(0, s.call.find(':'))] = s;
    // Safe and Plain both run on the processing thread, but only Safe is given the player. Async
    // and Single leave that thread, for the pool and the event thread, and still get the player.
    EXPECT_EQ(by["Safe"].threadName, "NetProc0");
    EXPECT_EQ(by["Safe"].player, p);
    EXPECT_EQ(by["Plain"].threadName, "NetProc0");
    EXPECT_EQ(by["Plain"].player, nullptr);
    EXPECT_EQ(by["Async"].threadName, "ThreadPool");
    EXPECT_EQ(by["Async"].player, p);
    EXPECT_EQ(by["Single"].threadName, "EventThread");
    EXPECT_EQ(by["Single"].player, p);
    server.Close();
    // The failures were logged, and the server went on.
    bool boom = false;
    // One line with this start and the text boom is enough, whichever of the two failing methods
    // wrote it.
    for (const std::string& e : log.Errors())
        boom = boom || (e.rfind("方法:", 0) == 0 && e.find("boom") != std::string::npos);
    EXPECT_TRUE(boom);
}

// Immediate passes on other threads (forced logout, sign-out, refusal) and the owner's passes never write to
// one connection at the same time.
TEST(ServerThreads, ImmediatePassesNeverOverlapTheOwnersPass) {
    struct Watch : TestServer {
        std::atomic<int> inside{0};
        std::atomic<int> overlaps{0};
        std::atomic<int> frames{0};
        void SendByteData(const PlayerRef& client, std::span<const std::uint8_t> buffer) override {
            // fetch_add returns the value before the addition, so anything but 0 means another
            // thread is inside. With a single connection in the test, that is always an overlap on
            // the same one.
            if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
            TestServer::SendByteData(client, buffer);
            frames.fetch_add(1);
            inside.fetch_sub(1);
        }
    } server;
    server.threaded = true;
    server.Start(9543);
    PlayerRef p = server.Connect();
    std::vector<std::jthread> senders;
    for (int t = 0; t < 3; ++t)
        senders.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                server.Send(p, NetCmd::OtherCmd,
                            Net::System::Bytes::CopyOf(std::vector<std::uint8_t>{std::uint8_t(i)}));
                // Every third send forces a pass at once, 100 per thread, so these compete with
                // each other and with the processing thread.
                if (i % 3 == 0) server.SendDirect(p);
            }
        });
    // Destroying a jthread joins it, so all 900 sends are queued after this line. The pass below
    // then sends what is left before Close.
    senders.clear();
    server.SendDirect(p);
    server.Close();
    EXPECT_EQ(server.overlaps.load(), 0);
    // Every record arrived whole: 900 sends and the identity record.
    EXPECT_EQ(server.Records(p).size(), 901u);
}

// Sends and multicasts from several threads while the processing threads run and players come and go.
TEST(ServerThreads, ConcurrentSendsAcceptsAndRemovals) {
    TestServer server;
    server.threaded = true;
    server.MaxThread = 2;
    server.Start(9543);
    std::vector<PlayerRef> players;
    for (int i = 0; i < 8; ++i)
        players.push_back(server.Connect());
    std::atomic<bool> stop{false};
    std::jthread caster([&] {
        for (int i = 0; i < 200; ++i)
            server.Multicast(players, NetCmd::OtherCmd, Net::System::Bytes::Allocate(8));
    });
    // Removes the player right after its first frame is fed, so the removal can meet the
    // processing thread at any point of handling it.
    std::jthread churn([&] {
        for (int i = 0; i < 50; ++i) {
            PlayerRef q = server.Connect();
            server.Feed(q, RawFrame(NetCmd::SendHeartbeat));
            server.RemoveClient(q);
        }
    });
    // Goes round the eight players, 25 frames for each, while they are also targets of the
    // multicast.
    std::jthread feeder([&] {
        for (int i = 0; i < 200; ++i)
            server.Feed(players[std::size_t(i) % players.size()], RawFrame(NetCmd::OtherCmd));
    });
    // The three threads are joined before Close, so none of them connects a player afterwards and
    // the client count of 0 is final.
    caster.join();
    churn.join();
    feeder.join();
    server.Close();
    EXPECT_EQ(server.AllClients.Count(), 0);
}

}  // namespace
}  // namespace ServerTest
