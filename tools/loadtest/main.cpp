// tarn_loadtest: the load-test harness from the command line (see --help).

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "client/load_test.h"
#include "tools/cli/cli.h"
#include "tools/loadtest/loadtest_options.h"
#include "tools/loadtest/report.h"

namespace {

using Clock = std::chrono::steady_clock;

// Either test client (Net::Client::TcpClientTest, Net::Client::UdpClientTest).
template <class Client>
Tools::ClientTotals TotalsOf(const Client& c) {
    // The counters are read one after another while the client may be running, so they need not
    // belong to the same instant. All but ready and delay are running totals, from which
    // LoadTestReport takes differences.
    Tools::ClientTotals t;
    // A client counts as ready only when it is connected and also holds a nonzero UID.
    t.ready = c.TickReady() && c.UID.load() != 0;
    t.operations = c.operationCount.load();
    t.framesSent = c.sendNum();
    t.bytesSent = c.sendSize();
    t.reads = c.revdNum();
    t.bytesReceived = c.revdSize();
    t.pingReplies = c.pingReplies.load();
    t.droppedFrames = c.droppedFrames.load();
    t.delay = c.delay.load();
    return t;
}

// Flushing each line lets a reader on a pipe see it at once instead of when the buffer fills.
void PrintLine(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Runs the harness until the deadline or a stop signal, takes the final figures, cancels the run
// and judges the gates. The per-second lines are printed from the harness's callback, not from
// this function's own flow.
template <class Client>
int Run(const Tools::LoadTestOptions& o, Tools::StopSignals& signals) {
    using Harness = Net::Client::LoadTest<Client>;
    // Declared before the harness, so error lines are still printed while the harness shuts down.
    Tools::ErrorLinesToStderr errors;
    Tools::RaiseDescriptorLimit();
    Net::Client::LoadTestSettings settings;
    settings.ip = o.host;
    settings.port = o.port;
    settings.clientLen = o.clients;
    settings.dataLen = o.payload;
    settings.millisecondsTimeout = o.interval;
    // Every client is tried: the connect-failure gate counts them.
    settings.stopOnConnectFailure = false;

    // The clients as onInit hands them over (on the run's thread); they live as long as the run.
    std::mutex mutex;
    // The mutex covers this list and the report, which are used by the harness callbacks and by
    // the final summary.
    std::vector<const Client*> clients;
    Tools::LoadTestReport report;
    const auto start = Clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    // Call with the mutex held. The list only grows at its end, so a client keeps its index from
    // one call to the next; LoadTestReport::Add relies on that to find its previous totals.
    auto totals = [&] {
        std::vector<Tools::ClientTotals> all;
        all.reserve(clients.size());
        for (const auto* c : clients)
            all.push_back(TotalsOf(*c));
        return all;
    };

    // The lambda bounds the harness's life: it is destroyed before the summary is printed, while
    // the list, report and mutex its callbacks refer to still exist.
    const Tools::SummaryFigures summary = [&] {
        Harness run(
            settings,
            [&](Client& c) {
                std::lock_guard lock(mutex);
                clients.push_back(&c);
            },
            [&](const typename Harness::ClientList&) {
                std::lock_guard lock(mutex);
                PrintLine(Tools::SecondLine(report.Add(seconds(), totals()), o.json));
            });
        // The result is not needed here, since the deadline and a signal end the run the same way;
        // signals remembers which it was.
        signals.WaitUntil(start + std::chrono::seconds(o.duration));
        // The figures before the cancel: a closed client is no longer connected.
        Tools::SummaryFigures s;
        {
            std::lock_guard lock(mutex);
            s = report.Summary(seconds(), totals());
            // The report knows only clients that onInit handed over. Counting from the requested
            // number makes the others failures as well: with 100 requested, 95 handed over and 93
            // ready, there are 7 failures, not 2.
            s.clients = o.clients;
            s.failures = s.clients - s.ready;
        }
        run.Cancel();
        if (!run.WaitFinished(std::chrono::seconds(30))) {
            std::fprintf(stderr, "tarn_loadtest: the run did not end within 30 s of its cancel\n");
            std::fflush(stderr);
            // _Exit runs no destructors, so the harness is not torn down while its run is still
            // going.
            std::_Exit(Tools::ExitFailed);
        }
        return s;
    }();

    PrintLine(Tools::SummaryLine(summary, o.json));
    const auto failed = Tools::FailedGates(summary, o.maxConnectFailures, o.maxP99);
    for (const auto& f : failed)
        std::fprintf(stderr, "tarn_loadtest: gate failed: %s\n", f.c_str());
    if (signals.Signalled()) std::fprintf(stderr, "tarn_loadtest: stopped by a signal\n");
    // Only the gates decide the status; a run stopped early by a signal can still succeed.
    return failed.empty() ? Tools::ExitOk : Tools::ExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
    Tools::StopSignals signals;  // first: every thread started later leaves the stop signals to main
    Tools::LoadTestOptions options;
    try {
        options = Tools::ParseLoadTestOptions(Tools::Arguments(argc, argv));
    } catch (const Tools::UsageError& e) {
        std::fprintf(stderr, "tarn_loadtest: %s\n\n%s", e.what(), Tools::LoadTestUsage().c_str());
        return Tools::ExitUsage;
    }
    if (options.help) {
        std::fputs(Tools::LoadTestUsage().c_str(), stdout);
        return Tools::ExitOk;
    }
    // A host that does not resolve is refused here as well, because IsLoopbackHost then returns
    // false. With --allow-remote no lookup is made at this point.
    if (!options.allowRemote && !Tools::IsLoopbackHost(options.host)) {
        std::fprintf(stderr,
                     "tarn_loadtest: %s is not a loopback address (127.0.0.0/8); pass --allow-remote to load another "
                     "host\n",
                     options.host.c_str());
        return Tools::ExitUsage;
    }
    try {
        // The parser admits only "tcp" and "udp", so the second branch means tcp.
        return options.transport == "udp" ? Run<Net::Client::UdpClientTest>(options, signals)
                                          : Run<Net::Client::TcpClientTest>(options, signals);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarn_loadtest: %s\n", e.what());
        return Tools::ExitFailed;
    }
}
