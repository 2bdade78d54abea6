// Connection-event handles bound to an endpoint's ten event lists, and the logging adapter's lines.

#include "protocol/adapters/listener_adapter.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "containers/exception.h"
#include "tests/protocol/log_capture.h"

namespace {

using Net::Event::HandlerList;
using Net::Event::LogType;
using Net::Share::INetworkHandle;
using Net::Share::NetworkHandleEvents;

// The ten event lists of an endpoint.
struct Endpoint {
    // Listed in the same order in which Events() hands them over, so the two can be checked
    // against each other by eye.
    HandlerList<> connected, connectFailed, connectLost, disconnect, tryToConnect, reconnect, closeConnect;
    HandlerList<int32_t, int32_t> whenQueuing;
    HandlerList<> queueCancellation, serverFull;

    // Position alone pairs a list with its event. Nine of the ten lists have the same type, so two
    // swapped names would still compile and show up only as a wrong line in the tests below. The
    // tests bind through one temporary bundle and remove through another, so both must reach this
    // endpoint's own lists.
    NetworkHandleEvents Events() {
        return {connected, connectFailed, connectLost, disconnect,        tryToConnect,
                reconnect, closeConnect,  whenQueuing, queueCancellation, serverFull};
    }
};

// One event with the way to raise it and what ListenerAdapter must log for it.
struct Row {
    // Also the text that Recorder writes for the same event, so the two spellings have to stay
    // equal. It labels failed checks as well.
    const char* event;
    std::function<void(Endpoint&)> raise;
    LogType level;
    std::string line;
};

// Built once and shared by the tests. Queuing is raised with two different numbers, 99 and 12, and
// the expected line shows 12: an adapter that printed the first argument would fail. Connect
// failed and connect lost are the two rows at error level.
const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        {"connected", [](Endpoint& e) { e.connected.Invoke(); }, LogType::Log, "成功连接服务器"},
        {"connect failed", [](Endpoint& e) { e.connectFailed.Invoke(); }, LogType::Error, "连接服务器失败"},
        {"connect lost", [](Endpoint& e) { e.connectLost.Invoke(); }, LogType::Error, "连接中断了"},
        {"disconnect", [](Endpoint& e) { e.disconnect.Invoke(); }, LogType::Log, "主动断开连接!"},
        {"try to connect", [](Endpoint& e) { e.tryToConnect.Invoke(); }, LogType::Log, "尝试重新连接服务器!"},
        {"reconnect", [](Endpoint& e) { e.reconnect.Invoke(); }, LogType::Log, "重连服务器成功!"},
        {"close connect", [](Endpoint& e) { e.closeConnect.Invoke(); }, LogType::Log, "客户端关闭了连接"},
        {"when queuing", [](Endpoint& e) { e.whenQueuing.Invoke(99, 12); }, LogType::Log, "排队:12"},
        {"queue cancellation", [](Endpoint& e) { e.queueCancellation.Invoke(); }, LogType::Log, "排队结束"},
        {"server full", [](Endpoint& e) { e.serverFull.Invoke(); }, LogType::Log, "服务器爆炸了!"},
    };
    return rows;
}

// Joins the plain log lines and the errors, plain ones first and not in the order they were
// written. A row can then be checked for extra output at the level it did not expect.
std::vector<std::string> Lines(const Net::Testing::LogCapture& log) {
    std::vector<std::string> all = log.Texts(LogType::Log);
    for (const std::string& e : log.Errors())
        all.push_back(e);
    return all;
}

TEST(ListenerAdapter, EachEventLogsItsLineAtItsLevel) {
    Endpoint endpoint;
    // The test keeps no pointer to the adapter, so the binding alone has to keep it alive while
    // the rows run.
    Net::Share::BindNetworkHandle(endpoint.Events(), std::make_shared<Net::Adapter::ListenerAdapter>());
    for (const Row& row : Rows()) {
        // A new capture for each row, so that the counts below concern this one event.
        Net::Testing::LogCapture log;
        row.raise(endpoint);
        EXPECT_EQ(log.Texts(row.level), std::vector<std::string>{row.line}) << row.event;
        // The check above looks at one level. This one also fails if the event reached a second
        // member or logged at the other level too.
        EXPECT_EQ(Lines(log).size(), 1u) << row.event;
    }
}

// Binding does not look for duplicates: the same adapter bound twice runs twice, and each removal
// takes away one of the two bindings from each list.
TEST(ListenerAdapter, InstalledTwiceLogsTwiceAndRemovedOnceLogsOnce) {
    Endpoint endpoint;
    const auto adapter = std::make_shared<Net::Adapter::ListenerAdapter>();
    Net::Share::BindNetworkHandle(endpoint.Events(), adapter);
    Net::Share::BindNetworkHandle(endpoint.Events(), adapter);
    for (const Row& row : Rows()) {
        Net::Testing::LogCapture log;
        row.raise(endpoint);
        EXPECT_EQ(log.Texts(row.level), (std::vector<std::string>{row.line, row.line})) << row.event;
    }
    // Removal goes by the address of the handle, hence the raw pointer. After it, each list must
    // still hold the other binding.
    Net::Share::RemoveNetworkHandle(endpoint.Events(), adapter.get());
    for (const Row& row : Rows()) {
        Net::Testing::LogCapture log;
        row.raise(endpoint);
        EXPECT_EQ(log.Texts(row.level), std::vector<std::string>{row.line}) << row.event;
    }
    Net::Share::RemoveNetworkHandle(endpoint.Events(), adapter.get());
    Net::Share::RemoveNetworkHandle(endpoint.Events(), adapter.get());  // not bound any more: nothing happens
    // Each list is raised again, since a removal that skipped one would leave a single line
    // behind.
    for (const Row& row : Rows()) {
        Net::Testing::LogCapture log;
        row.raise(endpoint);
        EXPECT_TRUE(Lines(log).empty()) << row.event;
    }
}

// Records which member ran, with its arguments.
class Recorder final : public INetworkHandle {
public:
    // Not owned: the vector has to outlive each call made through this handle.
    std::vector<std::string>* out;
    explicit Recorder(std::vector<std::string>* o) : out(o) {}
    void OnConnected() override { out->push_back("connected"); }
    void OnConnectFailed() override { out->push_back("connect failed"); }
    void OnConnectLost() override { out->push_back("connect lost"); }
    void OnDisconnect() override { out->push_back("disconnect"); }
    void OnTryToConnect() override { out->push_back("try to connect"); }
    void OnReconnect() override { out->push_back("reconnect"); }
    void OnCloseConnect() override { out->push_back("close connect"); }
    // Writes both numbers in the order received, 99 and 12 as "99/12", so a swap shows up here.
    // The adapter's log line has only the second.
    void OnWhenQueuing(int32_t totalCount, int32_t count) override {
        out->push_back("when queuing " + std::to_string(totalCount) + "/" + std::to_string(count));
    }
    void OnQueueCancellation() override { out->push_back("queue cancellation"); }
    void OnServerFull() override { out->push_back("server full"); }
};

TEST(NetworkHandle, BindsEachMemberToItsOwnEventAfterTheHandlersThereAndKeepsTheHandleAlive) {
    Endpoint endpoint;
    std::vector<std::string> calls;
    // Added before the handle, to show that binding appends to a list and that removal spares
    // handlers it did not add.
    endpoint.connected.Add([&calls] { calls.push_back("earlier handler"); });
    auto handle = std::make_shared<Recorder>(&calls);
    Net::Share::BindNetworkHandle(endpoint.Events(), handle);
    // Kept as an identity for the removal further down, because the shared pointer is given up on
    // the next line.
    const INetworkHandle* id = handle.get();
    handle.reset();  // the lists hold it now

    for (const Row& row : Rows()) {
        calls.clear();
        row.raise(endpoint);
        std::vector<std::string> expected;
        if (std::string(row.event) == "connected") expected.push_back("earlier handler");
        // Queuing is the one event whose recorded text differs from its row name, because its
        // arguments are part of it.
        expected.push_back(std::string(row.event) == "when queuing" ? "when queuing 99/12" : row.event);
        EXPECT_EQ(calls, expected) << row.event;
    }

    // Removing another handle leaves this one; removing this one leaves the earlier handler.
    Recorder other(&calls);
    Net::Share::RemoveNetworkHandle(endpoint.Events(), &other);
    Net::Share::RemoveNetworkHandle(endpoint.Events(), nullptr);
    // Neither the unbound handle nor null matched, so the one binding is still there.
    EXPECT_EQ(endpoint.serverFull.Count(), 1u);
    Net::Share::RemoveNetworkHandle(endpoint.Events(), id);
    calls.clear();
    // All ten events are raised into one list of calls. Just the first has a handler left, so a
    // single entry is expected.
    for (const Row& row : Rows())
        row.raise(endpoint);
    EXPECT_EQ(calls, std::vector<std::string>{"earlier handler"});
    EXPECT_THROW(Net::Share::BindNetworkHandle(endpoint.Events(), nullptr), Net::ArgumentNullException);
    // The refused null handle added nothing, not even to the last list of the bundle.
    EXPECT_EQ(endpoint.serverFull.Count(), 0u);
}

}  // namespace
