// A file each way over loopback (client -> server with the client's SendFile, server -> client with the server's
// SendFile), beside a raw TCP copy of the same bytes in the same run: MB/s, the ratio to the raw copy, and each
// end's peak resident memory (VmHWM). Every end is a child process of its own, so each peak is that end's alone;
// "at connect" is the peak once connected, before any transfer. Run by hand, not in CI:
//
//   scenario_file_transfer [--sizes 8,64] (MiB)
//
// Goal: memory bounded by a few chunks whatever the file size. Transfers move one chunk per acknowledgement (the
// client's chunk is 50000 / (open transfers + 1) bytes, the server's 50000), so the round trip bounds the speed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <filesystem>
#include <random>

#include "bench/scenario_support.h"
#include "server/tcp_server.h"

namespace {

using namespace Scenario;
namespace fs = std::filesystem;

constexpr auto TransferLimit = 120s;

std::string Pairs(const std::map<std::string, std::string>& m) {
    std::string out;
    for (const auto& [k, v] : m)
        out += (out.empty() ? "" : " ") + k + "=" + v;
    return out;
}

std::string MemoryPairs() {
    const ProcUsage u = ReadProc(getpid());
    return "hwm=" + std::to_string(u.hwmKb) + " rss=" + std::to_string(u.rssKb);
}

// Child "file-server --dir D": "send <path>" sends the file to the one player and answers its start time; "wait"
// answers once a file from the player is complete; "stats" answers the memory.
int FileServerChild(const Args& args) {
    ParentLink link(600s);
    const std::string dir = args.Text("dir", "/tmp");
    Net::Server::TcpServer<> server;
    server.MaxThread = 1;
    // The default accepts incoming transfers of up to 10 MiB; the scenario's files are larger.
    server.BigDataCacheLength = 1 << 30;
    std::atomic<std::int64_t> doneNs{0};
    std::atomic<std::int64_t> doneBytes{0};
    server.OnDownloadFileHandle = [dir](const Net::Server::PlayerRef&, const std::string& name) {
        return dir + "/server_" + name;
    };
    server.OnReceiveFileHandle = [&](const Net::Server::PlayerRef&, const Net::Share::BigData& data) {
        doneBytes.store(data.Stream ? std::int64_t(data.Stream->Length()) : data.Length);
        doneNs.store(NowNs());
        return true;
    };
    server.Start(0);
    link.Reply("ready " + std::to_string(server.Server->LocalEndpoint().port));
    bool closed = false;
    while (!closed) {
        const std::string cmd = link.Next(100ms, closed);
        if (cmd.rfind("send ", 0) == 0) {
            const auto players = server.UIDClients.SnapshotValues();
            if (players.empty()) {
                link.Reply("error=noplayer");
                continue;
            }
            const std::int64_t start = NowNs();
            const bool ok = server.SendFile(players.front(), cmd.substr(5));
            link.Reply("start=" + std::to_string(start) + " ok=" + std::to_string(ok ? 1 : 0));
        } else if (cmd == "wait") {
            const auto end = SteadyClock::now() + TransferLimit;
            while (doneNs.load() == 0 && SteadyClock::now() < end)
                std::this_thread::sleep_for(1ms);
            link.Reply("done=" + std::to_string(doneNs.exchange(0)) + " bytes=" + std::to_string(doneBytes.load()));
        } else if (cmd == "stats") {
            link.Reply(MemoryPairs());
        } else if (cmd == "quit") {
            break;
        }
    }
    server.Close();
    return 0;
}

// Child "file-client --port P --dir D": "send <path>" sends the file and answers its start time; "wait" answers
// once a file from the server is complete; "stats" answers the memory.
int FileClientChild(const Args& args) {
    ParentLink link(600s);
    const std::string dir = args.Text("dir", "/tmp");
    Net::Client::TcpClient client;
    client.AutoReconnecting = false;
    std::atomic<std::int64_t> doneNs{0};
    std::atomic<std::int64_t> doneBytes{0};
    client.OnDownloadFileHandle = [dir](const std::string& name) { return dir + "/client_" + name; };
    client.OnReceiveFileHandle = [&](const Net::Share::BigData& data) {
        doneBytes.store(data.Stream ? std::int64_t(data.Stream->Length()) : data.Length);
        doneNs.store(NowNs());
        return true;
    };
    const bool up = client.Connect("127.0.0.1", std::int32_t(args.Int("port", 0))).get();
    link.Reply(std::string("ready ") + (up ? "1" : "0"));
    bool closed = false;
    while (!closed) {
        const std::string cmd = link.Next(100ms, closed);
        if (cmd.rfind("send ", 0) == 0) {
            const std::int64_t start = NowNs();
            const bool ok = client.SendFile(cmd.substr(5));
            link.Reply("start=" + std::to_string(start) + " ok=" + std::to_string(ok ? 1 : 0));
        } else if (cmd == "wait") {
            const auto end = SteadyClock::now() + TransferLimit;
            while (doneNs.load() == 0 && SteadyClock::now() < end)
                std::this_thread::sleep_for(1ms);
            link.Reply("done=" + std::to_string(doneNs.exchange(0)) + " bytes=" + std::to_string(doneBytes.load()));
        } else if (cmd == "stats") {
            link.Reply(MemoryPairs());
        } else if (cmd == "hello") {
            // The first request logs the player in; the answer is only an acknowledgement.
            client.Send(Net::System::Bytes::Allocate(4));
            link.Reply("ok=1");
        } else if (cmd == "quit") {
            break;
        }
    }
    client.Close(false, 0);
    return 0;
}

// Child "raw-recv --dir D": accepts one loopback connection and writes what it reads to a file until EOF; answers
// "wait" with the time the last byte was written.
int RawReceiverChild(const Args& args) {
    ParentLink link(600s);
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0) return 1;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    link.Reply("ready " + std::to_string(ntohs(addr.sin_port)));
    // The copy runs on its own thread so that the parent's commands are answered meanwhile.
    std::atomic<std::int64_t> done{0}, total{0};
    int peer = -1;
    std::thread copy([&] {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0) return;
        peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        std::FILE* out = std::fopen((args.Text("dir", "/tmp") + "/raw_copy").c_str(), "wb");
        std::vector<char> buf(1 << 16);
        const auto end = SteadyClock::now() + TransferLimit;
        while (peer >= 0 && out && SteadyClock::now() < end) {
            const ssize_t n = read(peer, buf.data(), buf.size());
            if (n <= 0) break;
            std::fwrite(buf.data(), 1, std::size_t(n), out);
            total += n;
        }
        if (out) std::fclose(out);
        done.store(NowNs());
    });
    bool closed = false;
    while (!closed) {
        const std::string cmd = link.Next(100ms, closed);
        if (cmd == "wait") {
            const auto end = SteadyClock::now() + TransferLimit;
            while (done.load() == 0 && SteadyClock::now() < end)
                std::this_thread::sleep_for(1ms);
            link.Reply("done=" + std::to_string(done.load()) + " bytes=" + std::to_string(total.load()));
        } else if (cmd == "stats") {
            link.Reply(MemoryPairs());
        } else if (cmd == "quit") {
            break;
        }
    }
    copy.join();
    if (peer >= 0) close(peer);
    close(listener);
    return 0;
}

// Child "raw-send --port P --file F": reads the file in 64 KiB blocks and writes them to the connection.
int RawSenderChild(const Args& args) {
    ParentLink link(600s);
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(std::uint16_t(args.Int("port", 0)));
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
    link.Reply("ready 1");
    bool closed = false;
    while (!closed) {
        const std::string cmd = link.Next(100ms, closed);
        if (cmd == "send") {
            const std::int64_t start = NowNs();
            std::FILE* in = std::fopen(args.Text("file", "").c_str(), "rb");
            std::vector<char> buf(1 << 16);
            std::size_t n = 0;
            bool ok = in != nullptr;
            while (ok && (n = std::fread(buf.data(), 1, buf.size(), in)) > 0) {
                for (std::size_t at = 0; at < n;) {
                    const ssize_t w = write(s, buf.data() + at, n - at);
                    if (w <= 0) {
                        ok = false;
                        break;
                    }
                    at += std::size_t(w);
                }
            }
            if (in) std::fclose(in);
            shutdown(s, SHUT_WR);
            link.Reply("start=" + std::to_string(start) + " ok=" + std::to_string(ok ? 1 : 0));
        } else if (cmd == "stats") {
            link.Reply(MemoryPairs());
        } else if (cmd == "quit") {
            break;
        }
    }
    close(s);
    return 0;
}

struct Row {
    std::string what;
    double mib = 0;
    double seconds = 0;
    double mbps = 0;
    double ratio = 0;
    double senderConnectMb = 0, senderPeakMb = 0, receiverConnectMb = 0, receiverPeakMb = 0;
    bool complete = false;
};

double Mb(const std::map<std::string, std::string>& stats, const char* key) {
    return Number(stats, key) / 1024.0;
}

// One transfer between two fresh children; `sender` and `receiver` are indices 0 (first) or 1 (second).
Row Measure(const std::string& what, double mib, std::int64_t bytes, Child& from, Child& to, const std::string& send) {
    Row r;
    r.what = what;
    r.mib = mib;
    const auto fromBefore = from.Ask("stats");
    const auto toBefore = to.Ask("stats");
    const auto started = from.Ask(send);
    const auto done = to.Ask("wait", TransferLimit + 10s);
    const auto fromAfter = from.Ask("stats");
    const auto toAfter = to.Ask("stats");
    const double start = Number(started, "start"), end = Number(done, "done");
    r.complete = end > start && std::int64_t(Number(done, "bytes")) == bytes;
    r.seconds = r.complete ? (end - start) / 1e9 : 0;
    r.mbps = r.complete ? double(bytes) / 1e6 / r.seconds : 0;
    r.senderConnectMb = Mb(fromBefore, "hwm");
    r.receiverConnectMb = Mb(toBefore, "hwm");
    r.senderPeakMb = Mb(fromAfter, "hwm");
    r.receiverPeakMb = Mb(toAfter, "hwm");
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::string kind;
    Quiet();
    if (IsChild(argc, argv, kind)) {
        const Args args(argc, argv, 3);
        if (kind == "file-server") return FileServerChild(args);
        if (kind == "file-client") return FileClientChild(args);
        if (kind == "raw-recv") return RawReceiverChild(args);
        if (kind == "raw-send") return RawSenderChild(args);
        return 2;
    }
    const Args args(argc, argv);
    char pattern[] = "/tmp/tarnwell_file_transfer_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string dir = pattern;
    Table table({"transfer", "MiB", "seconds", "MB/s", "ratio to raw", "sender MB at connect", "sender peak MB",
                 "receiver MB at connect", "receiver peak MB", "complete"});
    for (int mib : args.Ints("sizes", {8, 64})) {
        const std::string file = dir + "/source_" + std::to_string(mib) + ".bin";
        const std::int64_t bytes = std::int64_t(mib) << 20;
        {
            std::FILE* out = std::fopen(file.c_str(), "wb");
            std::mt19937_64 rng{std::uint64_t(mib)};
            std::vector<std::uint64_t> block(1 << 13);
            for (std::int64_t at = 0; out && at < bytes; at += std::int64_t(block.size() * 8)) {
                for (auto& v : block)
                    v = rng();
                std::fwrite(block.data(), 8, block.size(), out);
            }
            if (out) std::fclose(out);
        }
        Row raw;
        {
            Child receiver({"raw-recv", "--dir", dir});
            const std::uint16_t port = receiver.WaitReady();
            Child sender({"raw-send", "--port", std::to_string(port), "--file", file});
            sender.WaitReady();
            raw = Measure("raw tcp copy", mib, bytes, sender, receiver, "send");
            sender.Ask("quit", 5s);
            receiver.Ask("quit", 5s);
            fs::remove(dir + "/raw_copy");
        }
        raw.ratio = raw.complete ? 1.0 : 0.0;
        Row upload, download;
        {
            Child server({"file-server", "--dir", dir});
            const std::uint16_t port = server.WaitReady();
            Child client({"file-client", "--port", std::to_string(port), "--dir", dir});
            client.WaitReady();
            client.Ask("hello");
            std::this_thread::sleep_for(200ms);
            upload = Measure("client -> server", mib, bytes, client, server, "send " + file);
            download = Measure("server -> client", mib, bytes, server, client, "send " + file);
            client.Ask("quit", 5s);
            server.Ask("quit", 5s);
        }
        for (Row* r : {&raw, &upload, &download}) {
            if (r != &raw && raw.mbps > 0) r->ratio = r->mbps / raw.mbps;
            table.Row({r->what, std::to_string(mib), Fixed(r->seconds, 3), Fixed(r->mbps, 1), Fixed(r->ratio, 3),
                       Fixed(r->senderConnectMb, 1), Fixed(r->senderPeakMb, 1), Fixed(r->receiverConnectMb, 1),
                       Fixed(r->receiverPeakMb, 1), r->complete ? "yes" : "no"});
        }
        fs::remove(file);
    }
    fs::remove_all(dir);
    table.Print("file transfer over loopback: each end in its own process (peak = VmHWM)");
    return 0;
}
