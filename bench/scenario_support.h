#pragma once
// What the scenario programs (bench/scenarios/*.cpp, built as scenario_<name>) share: the process and clock
// readings, a latency histogram, the results table, the child processes that hold a server (or a group of
// clients) so that each side's CPU time and peak memory are its own, and the fleet of TCP clients stepped by a few
// driver threads.
//
// Every scenario runs on loopback only, bounds each loop in count and time, and ends by itself: a child ends when
// its parent closes its stdin, when told "quit", or at its own deadline, whichever comes first.
//
// Child protocol (one line each way, text): the child writes "ready <port>" once it listens; the parent writes a
// command line ("stats", "quit", or a scenario's own), the child answers with one line of space-separated
// key=value pairs.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/tcp_client.h"
#include "engine/log_console.h"
#include "runtime/logging/n_debug.h"

namespace Scenario {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

inline std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

// Raises the open-file limit to the hard limit; returns the soft limit now.
inline long RaiseFileLimit() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return -1;
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
    getrlimit(RLIMIT_NOFILE, &lim);
    return long(lim.rlim_cur);
}

// CPU time (user + system, seconds), peak and current resident set (KiB) of a process.
struct ProcUsage {
    double cpuSeconds = 0;
    long hwmKb = 0;
    long rssKb = 0;
};

inline ProcUsage ReadProc(pid_t pid) {
    ProcUsage u;
    const std::string base = "/proc/" + std::to_string(pid);
    {
        std::ifstream in(base + "/stat");
        std::string line;
        std::getline(in, line);
        // The command name may hold spaces: the fields after it start past the last ')'.
        const auto close = line.rfind(')');
        if (close != std::string::npos) {
            std::istringstream rest(line.substr(close + 2));
            std::string field;
            unsigned long long utime = 0, stime = 0;
            for (int i = 3; i <= 15 && rest >> field; ++i) {
                if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
                if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
            }
            u.cpuSeconds = double(utime + stime) / double(sysconf(_SC_CLK_TCK));
        }
    }
    std::ifstream status(base + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:")
            status >> u.hwmKb;
        else if (key == "VmRSS:")
            status >> u.rssKb;
        status.ignore(1 << 12, '\n');
    }
    return u;
}

// Latencies in 10 us buckets up to 10 s (later ones count in the last bucket).
class Histogram {
public:
    static constexpr std::int64_t BucketNs = 10000;
    static constexpr std::size_t Buckets = 1000000;

    Histogram() : counts_(Buckets, 0) {}
    void Add(std::int64_t ns) {
        std::size_t b = ns <= 0 ? 0 : std::size_t(ns / BucketNs);
        if (b >= Buckets) b = Buckets - 1;
        ++counts_[b];
        ++count_;
        maxNs_ = std::max(maxNs_, ns);
    }
    void Merge(const Histogram& other) {
        for (std::size_t i = 0; i < Buckets; ++i)
            counts_[i] += other.counts_[i];
        count_ += other.count_;
        maxNs_ = std::max(maxNs_, other.maxNs_);
    }
    std::uint64_t Count() const { return count_; }
    // The q-quantile (0..1) in milliseconds, at the upper edge of its bucket; 0 with no samples.
    double QuantileMs(double q) const {
        if (count_ == 0) return 0;
        const auto rank = std::uint64_t(q * double(count_ - 1)) + 1;
        std::uint64_t seen = 0;
        for (std::size_t i = 0; i < Buckets; ++i) {
            seen += counts_[i];
            if (seen >= rank) return double((i + 1) * BucketNs) / 1e6;
        }
        return double(maxNs_) / 1e6;
    }
    double MaxMs() const { return double(maxNs_) / 1e6; }

private:
    std::vector<std::uint32_t> counts_;
    std::uint64_t count_ = 0;
    std::int64_t maxNs_ = 0;
};

// One results table, printed with aligned columns.
class Table {
public:
    explicit Table(std::vector<std::string> headers) : headers_(std::move(headers)) {}
    void Row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
    void Print(const std::string& title) const {
        std::vector<std::size_t> width(headers_.size(), 0);
        auto widen = [&](const std::vector<std::string>& r) {
            for (std::size_t i = 0; i < r.size() && i < width.size(); ++i)
                width[i] = std::max(width[i], r[i].size());
        };
        widen(headers_);
        for (const auto& r : rows_)
            widen(r);
        std::printf("\n%s\n", title.c_str());
        auto line = [&](const std::vector<std::string>& r) {
            for (std::size_t i = 0; i < width.size(); ++i)
                std::printf("%*s%s", int(width[i]), i < r.size() ? r[i].c_str() : "",
                            i + 1 < width.size() ? "  " : "\n");
        };
        line(headers_);
        for (const auto& r : rows_)
            line(r);
        std::fflush(stdout);
    }

private:
    std::vector<std::string> headers_;
    std::vector<std::vector<std::string>> rows_;
};

inline std::string Fixed(double v, int digits = 1) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

// "k1=v1 k2=v2" -> map.
inline std::map<std::string, std::string> ParsePairs(const std::string& line) {
    std::map<std::string, std::string> out;
    std::istringstream in(line);
    std::string item;
    while (in >> item) {
        const auto eq = item.find('=');
        if (eq != std::string::npos) out[item.substr(0, eq)] = item.substr(eq + 1);
    }
    return out;
}

inline double Number(const std::map<std::string, std::string>& pairs, const std::string& key) {
    const auto it = pairs.find(key);
    return it == pairs.end() ? 0.0 : std::strtod(it->second.c_str(), nullptr);
}

// ---- child processes ------------------------------------------------------------------------------------------

// This program run again as a child: execv of /proc/self/exe with "--child" and the given arguments, its stdin and
// stdout piped to the parent. The destructor closes the child's stdin and waits up to 10 s, then kills it.
class Child {
public:
    explicit Child(const std::vector<std::string>& args) {
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
        std::fflush(stdout);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            std::vector<std::string> all{"scenario-child", "--child"};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& a : all)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv("/proc/self/exe", argv.data());
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        in_ = toChild[1];
        out_ = fromChild[0];
    }
    ~Child() {
        if (in_ >= 0) close(in_);
        if (pid_ > 0) {
            int status = 0;
            for (int i = 0; i < 1000; ++i) {
                if (waitpid(pid_, &status, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                std::this_thread::sleep_for(10ms);
            }
            if (pid_ > 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        if (out_ >= 0) close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }
    bool Write(const std::string& line) {
        const std::string text = line + "\n";
        return in_ >= 0 && write(in_, text.data(), text.size()) == ssize_t(text.size());
    }
    // The next line the child writes, or "" when none comes within `limit`.
    std::string ReadLine(std::chrono::milliseconds limit) {
        const auto end = SteadyClock::now() + limit;
        while (true) {
            const auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now());
            if (left.count() <= 0) return {};
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buffer_.append(chunk, std::size_t(n));
        }
    }
    // Writes the command and returns the child's one-line answer as pairs.
    std::map<std::string, std::string> Ask(const std::string& command, std::chrono::milliseconds limit = 30s) {
        if (!Write(command)) return {};
        return ParsePairs(ReadLine(limit));
    }
    // Waits for "ready <port>"; 0 when it does not come.
    std::uint16_t WaitReady(std::chrono::milliseconds limit = 30s) {
        readyLine_ = ReadLine(limit);
        if (readyLine_.rfind("ready ", 0) != 0) return 0;
        return std::uint16_t(std::strtoul(readyLine_.c_str() + 6, nullptr, 10));
    }
    // The whole "ready" line (a child may add pairs after the port).
    const std::string& ReadyLine() const { return readyLine_; }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    std::string readyLine_;
};

// The child side: one command line from stdin (the parent), "" at EOF or at the deadline.
// Its replies go to the pipe the parent reads; the process's own stdout goes to /dev/null, so that no log line
// can mix into them.
class ParentLink {
public:
    explicit ParentLink(std::chrono::seconds lifetime) : deadline_(SteadyClock::now() + lifetime) {
        out_ = dup(1);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, 1);
            close(null);
        }
    }
    ~ParentLink() {
        if (out_ >= 0) close(out_);
    }
    ParentLink(const ParentLink&) = delete;
    ParentLink& operator=(const ParentLink&) = delete;
    void Reply(const std::string& line) {
        const std::string text = line + "\n";
        (void)!write(out_, text.data(), text.size());
    }
    // Waits at most `step` for a command; `closed` turns true at EOF or past the deadline.
    std::string Next(std::chrono::milliseconds step, bool& closed) {
        closed = SteadyClock::now() > deadline_;
        if (closed) return {};
        const auto nl = buffer_.find('\n');
        if (nl == std::string::npos) {
            pollfd p{0, POLLIN, 0};
            if (poll(&p, 1, int(step.count())) > 0) {
                char chunk[1024];
                const ssize_t n = read(0, chunk, sizeof chunk);
                if (n <= 0) {
                    closed = true;
                    return {};
                }
                buffer_.append(chunk, std::size_t(n));
            }
        }
        const auto at = buffer_.find('\n');
        if (at == std::string::npos) return {};
        std::string line = buffer_.substr(0, at);
        buffer_.erase(0, at + 1);
        return line;
    }

private:
    SteadyClock::time_point deadline_;
    int out_ = -1;
    std::string buffer_;
};

// No log line on the console, none at all below errors (the error lines still reach their handlers).
inline void Quiet() {
    Engine::LogConsole::SetEcho(false);
    Net::Event::NDebug::LogMax = 0;
    Net::Event::NDebug::LogWarningMax = 0;
}

// Counts the send-window drops a process logs: the server's per-second lines ("... {n}/秒") and the client's
// one line per dropped frame.
class WindowFullCounter {
public:
    WindowFullCounter() {
        handler_ = [this](const std::string& line) {
            if (line.find("发送窗口已满") == std::string::npos) return;
            const auto slash = line.rfind("/秒");
            if (slash == std::string::npos) {
                count_.fetch_add(1);
                return;
            }
            auto start = line.rfind(' ', slash);
            start = start == std::string::npos ? 0 : start + 1;
            count_.fetch_add(std::strtoll(line.c_str() + start, nullptr, 10));
        };
        Net::Event::NDebug::LogErrorHandle().Add(handler_);
    }
    ~WindowFullCounter() { Net::Event::NDebug::LogErrorHandle().Remove(handler_); }
    std::int64_t Count() const { return count_.load(); }

private:
    std::atomic<std::int64_t> count_{0};
    Net::Event::NDebug::LineHandler handler_;
};

// ---- the client fleet -----------------------------------------------------------------------------------------

// A TCP client whose network step the fleet's driver threads run instead of a thread of its own: thousands of
// clients in one process on a few threads.
class FleetClient : public Net::Client::TcpClient {
public:
    std::int32_t index = 0;

protected:
    void StartNetworkThread() override {}
};

class Fleet {
public:
    // Called on the client's driver thread before each network step: (client, driver index, now in ns).
    using Step = std::function<void(FleetClient&, int, std::int64_t)>;

    Fleet(int clients, int drivers) : drivers_(std::max(1, drivers)) {
        for (int i = 0; i < clients; ++i) {
            auto c = std::make_unique<FleetClient>();
            c->index = i;
            c->AutoReconnecting = false;
            clients_.push_back(std::move(c));
        }
    }
    ~Fleet() { CloseAll(); }

    int Size() const { return int(clients_.size()); }
    int Drivers() const { return drivers_; }
    FleetClient& operator[](int i) { return *clients_[std::size_t(i)]; }
    int DriverOf(int i) const { return i % drivers_; }

    // Connects every client, `parallel` connects at a time, each within its own time-out; returns how many got
    // their Identify. `configure` runs on each client before its connect.
    int ConnectAll(std::uint16_t port, int parallel, const std::function<void(FleetClient&)>& configure = {}) {
        int ok = 0;
        for (std::size_t at = 0; at < clients_.size(); at += std::size_t(parallel)) {
            std::vector<std::pair<FleetClient*, std::shared_future<bool>>> batch;
            for (std::size_t i = at; i < std::min(clients_.size(), at + std::size_t(parallel)); ++i) {
                if (configure) configure(*clients_[i]);
                batch.emplace_back(clients_[i].get(), clients_[i]->Connect("127.0.0.1", port));
            }
            for (auto& [client, done] : batch) {
                const bool got =
                    done.wait_for(std::chrono::milliseconds(Net::Client::TcpClient::ConnectTimeout + 2000)) ==
                        std::future_status::ready &&
                    done.get();
                ok += got ? 1 : 0;
            }
        }
        return ok;
    }

    // Steps every connected client for `length` (each driver over its share, a pass every `period`), calling
    // `step` before each client's network step.
    void Run(std::chrono::milliseconds length, const Step& step, std::chrono::microseconds period = 1000us) {
        const auto end = SteadyClock::now() + length;
        std::vector<std::jthread> threads;
        for (int d = 0; d < drivers_; ++d) {
            threads.emplace_back([this, d, end, &step, period] {
                auto next = SteadyClock::now();
                while (SteadyClock::now() < end) {
                    for (std::size_t i = std::size_t(d); i < clients_.size(); i += std::size_t(drivers_)) {
                        FleetClient& c = *clients_[i];
                        if (!c.Connected.load(std::memory_order_relaxed)) continue;
                        if (step) step(c, d, NowNs());
                        c.NetworkProcessing(false);
                    }
                    next += period;
                    const auto now = SteadyClock::now();
                    if (next < now) next = now;
                    std::this_thread::sleep_until(next);
                }
            });
        }
    }

    // Counts the clients still connected.
    int ConnectedCount() const {
        int n = 0;
        for (const auto& c : clients_)
            n += c->Connected.load() ? 1 : 0;
        return n;
    }

    void CloseAll() {
        for (auto& c : clients_)
            c->Close(false, 0);
    }

private:
    int drivers_;
    std::vector<std::unique_ptr<FleetClient>> clients_;
};

// The driver threads for `clients`: `asked` when above 0, else one per 250 clients, 4 to 8. Fewer fall behind the
// 30 Hz schedule; more, beside the server's threads, oversubscribe a shared 15-core machine and add latency of
// their own (rooms of 20 at 2000 clients: p99 45 ms with 8 drivers, 113 ms with 16 on the same machine).
inline int DriversFor(int clients, int asked) {
    return asked > 0 ? asked : std::clamp(clients / 250, 4, 8);
}

// Arguments "--key value" after the program name (or after "--child <kind>").
class Args {
public:
    Args(int argc, char** argv, int from = 1) {
        for (int i = from; i + 1 < argc; i += 2)
            if (std::strncmp(argv[i], "--", 2) == 0) values_[argv[i] + 2] = argv[i + 1];
    }
    std::string Text(const std::string& key, const std::string& fallback) const {
        const auto it = values_.find(key);
        return it == values_.end() ? fallback : it->second;
    }
    long Int(const std::string& key, long fallback) const {
        const auto it = values_.find(key);
        return it == values_.end() ? fallback : std::strtol(it->second.c_str(), nullptr, 10);
    }
    std::vector<int> Ints(const std::string& key, const std::vector<int>& fallback) const {
        const auto it = values_.find(key);
        if (it == values_.end()) return fallback;
        std::vector<int> out;
        std::istringstream in(it->second);
        std::string item;
        while (std::getline(in, item, ','))
            out.push_back(std::atoi(item.c_str()));
        return out;
    }

private:
    std::map<std::string, std::string> values_;
};

// True when this process is a child (argv[1] == "--child"); `kind` is argv[2].
inline bool IsChild(int argc, char** argv, std::string& kind) {
    if (argc < 3 || std::strcmp(argv[1], "--child") != 0) return false;
    kind = argv[2];
    return true;
}

}  // namespace Scenario
