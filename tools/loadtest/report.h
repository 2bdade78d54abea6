#pragma once
// The load test's figures: per-second lines from the clients' running totals, the ping round-trip histogram, the
// summary and its gates.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Tools {

// Round trips in whole ms; everything from Limit up counts as Limit. Memory is fixed however long the run.
class RttHistogram {
public:
    static constexpr std::uint32_t Limit = 10000;
    RttHistogram() : counts_(Limit + 1, 0) {}
    void Add(std::uint32_t ms);
    std::uint64_t Count() const { return count_; }
    // The smallest value v with at least q of the samples <= v (q in (0, 1]); 0 without samples.
    std::uint32_t Percentile(double q) const;
    std::uint32_t Max() const { return max_; }

private:
    std::vector<std::uint64_t> counts_;
    std::uint64_t count_ = 0;
    std::uint32_t max_ = 0;
};

// One client's running totals at one moment.
struct ClientTotals {
    bool ready = false;  // socket connected and identified by the server
    std::int64_t operations = 0;
    std::int64_t framesSent = 0;
    std::int64_t bytesSent = 0;
    std::int64_t reads = 0;
    std::int64_t bytesReceived = 0;
    std::int64_t pingReplies = 0;
    std::int64_t droppedFrames = 0;
    std::uint32_t delay = 0;  // the last round trip
};

struct SecondFigures {
    double t = 0;  // seconds since the start
    std::int32_t ready = 0;
    std::int64_t operations = 0, framesSent = 0, bytesSent = 0, reads = 0, bytesReceived = 0, pingReplies = 0,
                 droppedFrames = 0;
    std::uint32_t p50 = 0, p99 = 0;  // of this second's round trips (0 without any)
};

struct SummaryFigures {
    std::int32_t clients = 0;
    std::int32_t ready = 0;     // connected and identified at the end
    std::int32_t failures = 0;  // clients - ready
    double seconds = 0;         // the run's length
    double measured = 0;        // seconds the rates cover (after the first)
    std::int64_t operations = 0, bytesSent = 0, bytesReceived = 0, droppedFrames = 0;
    double operationsPerSecond = 0;
    std::uint64_t pingSamples = 0;
    std::uint32_t p50 = 0, p99 = 0, pingMax = 0;
};

class LoadTestReport {
public:
    // The figures of the second that ends at t, from every client's totals now (the same client at the same index
    // every call). A client whose ping replies grew gives one round-trip sample. Totals before the first second
    // has passed make the baseline of the rates.
    SecondFigures Add(double t, std::span<const ClientTotals> clients);
    // The summary at the end of a run of `seconds` with the clients' final totals.
    SummaryFigures Summary(double seconds, std::span<const ClientTotals> clients) const;
    const RttHistogram& RoundTrips() const { return rtt_; }

private:
    std::vector<ClientTotals> previous_;
    RttHistogram rtt_;
    double baseT_ = 0;
    std::int64_t baseOperations_ = 0;
    bool haveBase_ = false;
};

std::string SecondLine(const SecondFigures& s, bool json);
std::string SummaryLine(const SummaryFigures& s, bool json);

// The gates that failed, each as one text ("connect failures 3 > 0"); none: the run passed.
std::vector<std::string> FailedGates(const SummaryFigures& s, std::int32_t maxConnectFailures, std::int32_t maxP99);

}  // namespace Tools
