/*
 * Drives a load run on its own thread: Run connects the clients one by one, then gives raw
 * pointers to one ping worker and a set of tick workers, and sleeps until the stop token fires.
 * clients_ and view_ are filled before the workers start and left alone until they are joined, so
 * the workers read both without a lock. Shutdown keeps that order: the workers stop and join, the
 * clients close, finished_ is set, and the destructor frees the clients. The Testing functions
 * place such runs in a registry per transport, which owns them after the call returns.
 */
#include "client/load_test.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <future>
#include <iterator>
#include <utility>

#include "engine/clock.h"
#include "net/resolver.h"
#include "protocol/connection_records.h"
#include "runtime/logging/n_debug.h"
#include "runtime/threading/thread_name.h"
#include "runtime/threading/timer_event.h"

namespace Net::Client {

using Event::NDebug;

namespace {

// Between the cancel and the closing of the clients.
constexpr auto CloseDelay = std::chrono::milliseconds(100);
// Counted from the end of one round to the start of the next, so a slow fpsAct_ or a long client
// list stretches the real period beyond this.
constexpr auto PingPeriod = std::chrono::milliseconds(1000);

std::shared_future<bool> ReadyTrue() {
    std::promise<bool> promise;
    promise.set_value(true);
    return promise.get_future().share();
}

// Sleeps up to `period`; false when a stop came first.
bool SleepUnlessStopped(std::stop_token stop, std::chrono::milliseconds period) {
    // The mutex and the condition variable are local because nobody notifies them: the predicate
    // stays false, so just the stop token or the time-out can end the wait.
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    cv.wait_for(lock, stop, period, [] { return false; });
    // Asked of the token itself, since wait_for returns the predicate's false in both cases.
    return !stop.stop_requested();
}

}  // namespace

// Counts down what is left: 2500 clients at 1000 leave 2500, 1500, 500, which gives the sizes
// 1000, 1000, 500. The sizes add up to the client count, which Run relies on when it cuts view_
// into blocks.
std::vector<std::int32_t> LoadTestBlocks(std::int32_t clients, std::int32_t blockSize) {
    std::vector<std::int32_t> blocks;
    if (clients <= 0) return blocks;
    blockSize = std::max(blockSize, 1);
    // The division rounded up: (2500 + 999) / 1000 = 3 blocks.
    blocks.reserve(std::size_t((clients + blockSize - 1) / blockSize));
    for (std::int32_t left = clients; left > 0; left -= blockSize)
        blocks.push_back(std::min(left, blockSize));
    return blocks;
}

// A negative interval is raised to 0 before the cast, as it would otherwise become a huge unsigned
// wait. Both pacings are set up here, though Due uses just the one chosen.
LoadTestPacer::LoadTestPacer(LoadTestPacing pacing, std::int32_t interval, std::uint32_t startTick)
    : pacing_(pacing), interval_(std::uint32_t(std::max(interval, 0))), deadline_(startTick) {
    // The limiter's first second starts at the given tick too.
    timer_.startTick = startTick;
    timer_.nextTick = startTick + 1000u;
}

// Changes the state when it returns true, so it is asked once per loop and the answer applies to
// the whole block.
bool LoadTestPacer::Due(std::uint32_t tick) {
    if (pacing_ == LoadTestPacing::FixedRate) return timer_.CheckTimeout(tick, interval_);
    if (!Engine::Clock::Reached(tick, deadline_)) return false;
    // Deadline 1000, interval 100: tick 1030 is due and moves the deadline to 1100, keeping the
    // rhythm despite the 30 ms delay. Tick 1250 is due next; 1200 is already past, so the deadline
    // becomes 1350 and the missed turn is dropped.
    deadline_ += interval_;
    if (interval_ == 0 || Engine::Clock::Reached(tick, deadline_)) deadline_ = tick + interval_;
    return true;
}

// ---- TcpClientTest ------------------------------------------------------------------------------------------------

TcpClientTest::TcpClientTest() = default;

// The qualified call names this class's Close, since virtual dispatch no longer reaches a further
// derived class here. It has to run while this class's tail_ still exists; the base destructor
// then closes again on its own.
TcpClientTest::~TcpClientTest() {
    TcpClientTest::Close(false, 0);
}

bool TcpClientTest::SocketConnected() const {
    // The local copy keeps the socket alive between the two tests, even if another thread replaces
    // it meanwhile.
    auto socket = Socket();
    return socket && socket->Connected();
}

std::string TcpClientTest::ToString() const {
    return fmt::format("uid:{0} conv:{1}", UID.load(), Connected.load() ? "True" : "False");
}

// Runs wholly on the caller's thread, unlike the base version, so a failed open or hello is thrown
// straight to the caller and Connected is not set by this attempt.
std::shared_future<bool> TcpClientTest::ConnectResult(const std::string& h, std::int32_t p, std::int32_t local,
                                                      std::function<void(bool)> result) {
    (void)result;
    localPort = local;
    auto socket = OpenSocket(h, p, local);
    {
        // An unsent rest belongs to the old stream. It is cleared before the new socket is set, or
        // a flush could put half a frame in front of the hello.
        std::lock_guard lock(sendMutex_);
        tail_.Clear();
    }
    SetSocket(socket);
    SendHello(*socket);
    Connected.store(true);
    return ReadyTrue();
}

// The traffic counters go up before the outcome is known, so they include frames that are then
// dropped. A Partial status is not a drop: its rest is held in tail_ and finishes later.
void TcpClientTest::SendByteData(std::span<const std::uint8_t> frameBytes) {
    sendCount += std::int32_t(frameBytes.size());
    sendAmount += 1;
    auto socket = Socket();
    if (!socket) return;
    const auto r = tail_.Send(*socket, frameBytes);
    if (r.status == Sockets::SendTail::Status::WindowFull || r.status == Sockets::SendTail::Status::Failed)
        droppedFrames += 1;
}

void TcpClientTest::OnNetworkTick() {
    if (auto socket = Socket()) {
        // The lock ends with this block because the base tick below takes sendMutex_ itself. The
        // base throws when the socket is no longer connected; TickLoop catches and logs that, and
        // TickReady then skips the client.
        std::lock_guard lock(sendMutex_);
        if (tail_.Pending()) tail_.Flush(*socket);
    }
    TcpClient::OnNetworkTick();
}

void TcpClientTest::Close(bool await, std::int32_t millisecondsTimeout) {
    TcpClient::Close(await, millisecondsTimeout);
    // This class has its own tail_, separate from the one TcpClient::Close has just cleared, so it
    // needs its own clearing after the base has shut the connection down.
    std::lock_guard lock(sendMutex_);
    tail_.Clear();
}

// ---- UdpClientTest ------------------------------------------------------------------------------------------------

UdpClientTest::UdpClientTest() = default;

UdpClientTest::~UdpClientTest() {
    UdpClientTest::Close(false, 0);
}

std::string UdpClientTest::ToString() const {
    return fmt::format("uid:{0} conv:{1}", UID.load(), Connected.load() ? "True" : "False");
}

void UdpClientTest::Update() {
    if (Connected.load()) NetworkTick();
}

// Everything happens on the caller's thread, and result runs before the future is returned. An
// exception on the way leaves result uncalled.
std::shared_future<bool> UdpClientTest::ConnectResult(const std::string& h, std::int32_t p, std::int32_t local,
                                                      std::function<void(bool)> result) {
    localPort = local;
    // Non-blocking from the start (every Socket is).
    auto socket = std::make_shared<Sockets::Socket>(Sockets::Socket::Udp());
    // The bind comes before the connect, which would otherwise pick a local port by itself; -1
    // leaves that choice to the system.
    if (local != -1) socket->Bind(Sockets::Endpoint::Any(std::uint16_t(local)));
    // A datagram connect only fixes the peer: the time-out is never waited out.
    socket->Connect(Sockets::Resolve(h, std::uint16_t(p)), std::chrono::milliseconds(TcpClient::ConnectTimeout));
    {
        // A new socket starts a new kernel state; its settings and sender stay.
        auto& kernel = Kernel();
        // The kernel is renewed under its own lock and before SetSocket, so the new socket does
        // not start with the sequence state of an earlier connection.
        std::lock_guard lock(kernel.SyncRoot());
        kernel.Dispose();
        kernel.RemotePoint = socket->RemoteEndpoint().ToString();
    }
    SetSocket(socket);
    TestRPCQueue(Share::RPCModel::Raw(Share::NetCmd::Connect, Protocol::EmptyPayload()));
    // Flushes the Connect record from here, since no tick runs for this client before Connected is
    // set and the workers have started.
    SendDirect();
    Connected.store(true);
    if (result) result(true);
    return ReadyTrue();
}

// Frames no longer than frame() leave before the counters, so they show up neither as sent nor as
// dropped.
void UdpClientTest::SendByteData(std::span<const std::uint8_t> frameBytes) {
    if (std::int32_t(frameBytes.size()) <= frame()) return;
    sendCount += std::int32_t(frameBytes.size());
    sendAmount += 1;
    auto socket = Socket();
    if (!socket) return;
    const Sockets::IoResult r = socket->Send(frameBytes);
    // A datagram goes out whole or not at all, so there is no rest to keep: an error, a full
    // buffer and a short count each lose the frame.
    if (r.Failed() || r.WouldBlock() || std::size_t(r.bytes) != frameBytes.size()) droppedFrames += 1;
}

// ---- LoadTest --------------------------------------------------------------------------------------------------

template <class Client>
LoadTest<Client>::LoadTest(LoadTestSettings settings, InitAction onInit, FpsAction fpsAct,
                           std::shared_ptr<Share::IAdapter> adapter)
    : settings_(std::move(settings)),
      onInit_(std::move(onInit)),
      fpsAct_(std::move(fpsAct)),
      adapter_(std::move(adapter)),
      runner_([this](std::stop_token stop) { Run(stop); }) {
    // The thread is already running by now, so Run may have begun connecting before it gets its
    // name.
    System::NameThread(runner_.native_handle(), "LoadTest");
}

// Stops and joins explicitly, because the body clears containers that Run and its workers use;
// leaving the join to runner_'s own destructor would be too late for that.
template <class Client>
LoadTest<Client>::~LoadTest() {
    runner_.request_stop();
    if (runner_.joinable()) runner_.join();
    // The clients close (again, harmlessly) and go here, after every thread that used them has ended.
    view_.clear();
    clients_.clear();
}

// The predicate is tested before sleeping, so a run that has already ended returns true at once
// and a limit of zero acts as a poll.
template <class Client>
bool LoadTest<Client>::WaitFinished(std::chrono::milliseconds limit) {
    std::unique_lock lock(finishMutex_);
    return finishedCv_.wait_for(lock, limit, [this] { return finished_.load(); });
}

// Thread body of the run. An early stop or a failed connect skips the workers but still reaches
// the closing loop and the finished signal, so WaitFinished is woken on those paths too.
template <class Client>
void LoadTest<Client>::Run(std::stop_token stop) {
    const std::int32_t count = std::max(settings_.clientLen, 0);
    clients_.reserve(std::size_t(count));
    bool ended = false;
    for (std::int32_t i = 0; i < count && !stop.stop_requested(); ++i) {
        auto client = std::make_unique<Client>();
        try {
            if (onInit_) onInit_(*client);
            if (adapter_) client->AddAdapter(adapter_);
            client->Connect(settings_.ip, settings_.port);
        } catch (const std::exception& e) {
            NDebug::LogError(fmt::format("load test: client {0} failed to connect: {1}", i, e.what()));
            connectFailures_ += 1;
            if (settings_.stopOnConnectFailure) ended = true;
        }
        // A client that failed to connect is kept as well, so it gets closed and counted. With
        // three clients wanted and the second failing under the default settings, made_ ends at 2
        // and connectFailures_ at 1.
        clients_.push_back(std::move(client));
        made_ += 1;
        if (ended) break;
    }
    // Built after the loop, once the list is final. The pointers stay valid because clients_ holds
    // each client by unique_ptr.
    view_.reserve(clients_.size());
    for (const auto& c : clients_)
        view_.push_back(c.get());

    if (!ended && !stop.stop_requested()) {
        Share::Operation operation(Client::OperationCmd, ByteArray::New(std::max(settings_.dataLen, 0)));
        std::vector<std::jthread> workers;
        workers.emplace_back([this](std::stop_token s) { PingLoop(s); });
        System::NameThread(workers.back().native_handle(), "LoadTestPing");
        // Start of the next block in view_: for 2500 clients it takes 0, 1000 and 2000. The slices
        // do not overlap, so each client is ticked by one thread.
        std::size_t first = 0;
        for (const std::int32_t size : LoadTestBlocks(std::int32_t(view_.size()))) {
            std::vector<Client*> block(view_.begin() + std::ptrdiff_t(first),
                                       view_.begin() + std::ptrdiff_t(first + std::size_t(size)));
            first += std::size_t(size);
            workers.emplace_back([block = std::move(block), operation, interval = settings_.millisecondsTimeout](
                                     std::stop_token s) { TickLoop(s, block, operation, interval); });
            System::NameThread(workers.back().native_handle(), "LoadTestTick");
        }
        // Until cancelled; then the workers end and the clients close.
        {
            std::mutex mutex;
            std::condition_variable_any cv;
            std::unique_lock lock(mutex);
            cv.wait(lock, stop, [] { return false; });
        }
        // The workers are still running during this delay, so ticks go on for a moment after the
        // cancel.
        std::this_thread::sleep_for(CloseDelay);
        // All are asked before the first is joined, so they wind down together instead of one
        // after another.
        for (auto& w : workers)
            w.request_stop();
        // Must come before the closing loop, so that no worker is ticking or pinging a client
        // while it is closed.
        workers.clear();  // joins
    }
    // Each close has its own try, so one that throws does not leave the later clients open or
    // finished_ unset.
    for (auto* client : view_) {
        try {
            client->Close(false, 100);
        } catch (const std::exception& e) {
            NDebug::LogError(e.what());
        }
    }
    {
        // Stored under the mutex so that a waiter cannot test the flag, miss the change and then
        // sleep through the notify.
        std::lock_guard lock(finishMutex_);
        finished_.store(true);
    }
    finishedCv_.notify_all();
}

// The handlers are added before the first ping. They write atomics because replies arrive on the
// ticking threads while fpsAct_ may be reading. The first round comes one full period after the
// start.
template <class Client>
void LoadTest<Client>::PingLoop(std::stop_token stop) {
    for (auto* client : view_)
        client->OnPingCallback.Add([client](std::uint32_t rtt) {
            client->delay.store(rtt);
            client->pingReplies += 1;
        });
    while (SleepUnlessStopped(stop, PingPeriod)) {
        try {
            // Caught apart from the pings, so a throwing callback does not cost the clients their
            // ping of this round.
            if (fpsAct_) fpsAct_(view_);
        } catch (const std::exception& e) {
            NDebug::LogError(e.what());
        }
        for (auto* client : view_) {
            try {
                client->Ping();
            } catch (const std::exception& e) {
                NDebug::LogError(e.what());
            }
        }
    }
}

// Static and given its own copies, so it touches no LoadTest member. One due answer serves the
// whole pass: a client that is not ready then misses that operation and waits for the next due
// time.
template <class Client>
void LoadTest<Client>::TickLoop(std::stop_token stop, std::vector<Client*> block, Share::Operation operation,
                                std::int32_t interval) {
    LoadTestPacer pacer(Client::Pacing, interval, Engine::Clock::TickCount());
    while (!stop.stop_requested()) {
        const bool due = pacer.Due(Engine::Clock::TickCount());
        bool any = false;
        for (auto* client : block) {
            if (!client->TickReady()) continue;
            any = true;
            try {
                if (due) {
                    // Added ahead of the tick, so the tick of this same pass already finds it. If
                    // either call throws, the rest of the block still gets its turn.
                    client->AddOperation(operation);
                    client->operationCount += 1;
                }
                client->NetworkTick();
            } catch (const std::exception& e) {
                NDebug::LogError(e.what());
            }
        }
        // A block whose clients are all gone has nothing to do until the cancel: it yields rather than spins.
        if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The member templates are defined in this file alone, so these instantiations supply the code
// that the header's extern declarations promise. Another client type would need a line of its own.
template class LoadTest<TcpClientTest>;
template class LoadTest<UdpClientTest>;

// ---- TcpClient::Testing, UdpClient::Testing -----------------------------------------------------------------------

namespace {

// The runs that Testing started, one registry per transport. An ended run is let go at the next Testing call; the
// rest are stopped and waited for when the process exits.
template <class Run>
struct DetachedRuns {
    std::mutex mutex;
    std::vector<std::unique_ptr<Run>> runs;

    // Cancels every run before destroying the first. Each destructor waits for its run, so with
    // three runs the 100 ms close delays overlap instead of adding up.
    ~DetachedRuns() {
        std::lock_guard lock(mutex);
        for (auto& run : runs)
            run->Cancel();
        runs.clear();
    }
    // A function-local static, created at the first call with thread-safe initialisation, and
    // separate for each Run type.
    static DetachedRuns& Instance() {
        static DetachedRuns instance;
        return instance;
    }
};

// Returns without waiting for any connect, as the run connects on its own thread; connect failures
// therefore reach the log and not the caller.
template <class Client>
std::stop_source StartDetached(const std::string& ip, std::int32_t port, std::int32_t clientLen, std::int32_t dataLen,
                               std::int32_t millisecondsTimeout, typename LoadTest<Client>::InitAction onInit,
                               typename LoadTest<Client>::FpsAction fpsAct, std::shared_ptr<Share::IAdapter> adapter) {
    LoadTestSettings settings;
    settings.ip = ip;
    settings.port = port;
    settings.clientLen = clientLen;
    settings.dataLen = dataLen;
    settings.millisecondsTimeout = millisecondsTimeout;
    auto& registry = DetachedRuns<LoadTest<Client>>::Instance();
    std::vector<std::unique_ptr<LoadTest<Client>>> ended;
    std::stop_source source;
    {
        std::lock_guard lock(registry.mutex);
        // Runs still going move to the front, ended ones to the back. With A ended and B running
        // the order becomes B, A; A is moved into `ended` and its emptied slot erased.
        auto keep = std::stable_partition(registry.runs.begin(), registry.runs.end(),
                                          [](const auto& run) { return !run->Finished(); });
        std::move(keep, registry.runs.end(), std::back_inserter(ended));
        registry.runs.erase(keep, registry.runs.end());
        registry.runs.push_back(std::make_unique<LoadTest<Client>>(std::move(settings), std::move(onInit),
                                                                   std::move(fpsAct), std::move(adapter)));
        // Taken under the lock, while back() is surely this run. The source shares the stop state,
        // so it stays valid to call after the run itself is gone.
        source = registry.runs.back()->StopSource();
    }
    ended.clear();  // outside the lock: an ended run's clients go here
    return source;
}

}  // namespace

// The returned source is the caller's handle for ending the run. Dropping it stops nothing: the
// registry keeps the run going until the process exits.
std::stop_source TcpClient::Testing(const std::string& ip, std::int32_t port, std::int32_t clientLen,
                                    std::int32_t dataLen, std::int32_t millisecondsTimeout,
                                    std::function<void(TcpClientTest&)> onInit,
                                    std::function<void(const std::vector<TcpClientTest*>&)> fpsAct,
                                    std::shared_ptr<Share::IAdapter> adapter) {
    return StartDetached<TcpClientTest>(ip, port, clientLen, dataLen, millisecondsTimeout, std::move(onInit),
                                        std::move(fpsAct), std::move(adapter));
}

std::stop_source UdpClient::Testing(const std::string& ip, std::int32_t port, std::int32_t clientLen,
                                    std::int32_t dataLen, std::int32_t millisecondsTimeout,
                                    std::function<void(UdpClientTest&)> onInit,
                                    std::function<void(const std::vector<UdpClientTest*>&)> fpsAct,
                                    std::shared_ptr<Share::IAdapter> adapter) {
    return StartDetached<UdpClientTest>(ip, port, clientLen, dataLen, millisecondsTimeout, std::move(onInit),
                                        std::move(fpsAct), std::move(adapter));
}

}  // namespace Net::Client
