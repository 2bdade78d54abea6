/*
 * Turns the clients' running totals into per-second figures, a run summary, printable lines and
 * gate verdicts. Add compares each client with its totals from the previous call, feeds new round
 * trips into a histogram and fixes the point from which rates are counted. Summary joins fresh
 * totals with that histogram and base, so it depends on the earlier Add calls. The formatting
 * functions and FailedGates work only on the figures passed to them.
 */
#include "tools/loadtest/report.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace Tools {

// One bucket per millisecond; anything above Limit goes into the last one, so neither the maximum
// nor a percentile exceeds Limit.
void RttHistogram::Add(std::uint32_t ms) {
    const std::uint32_t v = std::min(ms, Limit);
    counts_[v] += 1;
    count_ += 1;
    max_ = std::max(max_, v);
}

std::uint32_t RttHistogram::Percentile(double q) const {
    if (count_ == 0) return 0;
    q = std::clamp(q, 0.0, 1.0);
    // Nearest rank, counted from 1: with 10 samples, 0.50 gives rank 5 and 0.99 gives ceil(9.9) =
    // 10, the largest. The lower bound of 1 matters for q = 0, where rank 0 would be met by bucket
    // 0 even when it is empty.
    const auto rank = std::max<std::uint64_t>(1, std::uint64_t(std::ceil(q * double(count_))));
    std::uint64_t seen = 0;
    for (std::uint32_t v = 0; v <= Limit; ++v) {
        seen += counts_[v];
        if (seen >= rank) return v;
    }
    return Limit;
}

namespace {

// The same nearest-rank rule on a plain list: {30, 10, 20} at 0.50 gives rank 2, so 20. It
// reorders the caller's values but keeps them all, so a second percentile can be taken from the
// same list.
std::uint32_t PercentileOf(std::vector<std::uint32_t>& values, double q) {
    if (values.empty()) return 0;
    const auto rank = std::max<std::size_t>(1, std::size_t(std::ceil(q * double(values.size()))));
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(rank - 1), values.end());
    return values[rank - 1];
}

}  // namespace

// Index i must mean the same client in every call, as previous_ is matched by position.
SecondFigures LoadTestReport::Add(double t, std::span<const ClientTotals> clients) {
    SecondFigures s;
    s.t = t;
    // Only ever grows. A client seen for the first time is compared with value-initialized totals,
    // so what it has counted so far falls into this second.
    if (previous_.size() < clients.size()) previous_.resize(clients.size());
    std::vector<std::uint32_t> samples;
    std::int64_t operations = 0;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const ClientTotals& now = clients[i];
        const ClientTotals& before = previous_[i];
        if (now.ready) ++s.ready;
        s.operations += now.operations - before.operations;
        s.framesSent += now.framesSent - before.framesSent;
        s.bytesSent += now.bytesSent - before.bytesSent;
        s.reads += now.reads - before.reads;
        s.bytesReceived += now.bytesReceived - before.bytesReceived;
        s.pingReplies += now.pingReplies - before.pingReplies;
        s.droppedFrames += now.droppedFrames - before.droppedFrames;
        // The delay is sampled only when a reply has arrived since the last call; otherwise the
        // old round trip would be counted again. Several replies in between still give one sample,
        // the latest delay.
        if (now.pingReplies > before.pingReplies) {
            samples.push_back(now.delay);
            rtt_.Add(now.delay);
        }
        // This sums the running totals, unlike s.operations, which holds only this second's
        // increase; the rate base needs the former.
        operations += now.operations;
        previous_[i] = now;
    }
    s.p50 = PercentileOf(samples, 0.50);
    s.p99 = PercentileOf(samples, 0.99);
    // The rates start after the first second, when the logins are done.
    if (!haveBase_ || t <= 1.0) {
        // The first call sets the base whatever its time, and later calls move it while t is at
        // most 1.0. With calls at 0.9 and 1.9 the base stays at 0.9.
        baseT_ = t;
        baseOperations_ = operations;
        haveBase_ = true;
    }
    return s;
}

// Counts come from the totals passed in, but ping figures only from samples that Add has recorded,
// so a reply after the last Add is not among them.
SummaryFigures LoadTestReport::Summary(double seconds, std::span<const ClientTotals> clients) const {
    SummaryFigures s;
    s.clients = std::int32_t(clients.size());
    s.seconds = seconds;
    for (const ClientTotals& c : clients) {
        if (c.ready) ++s.ready;
        s.operations += c.operations;
        s.bytesSent += c.bytesSent;
        s.bytesReceived += c.bytesReceived;
        s.droppedFrames += c.droppedFrames;
    }
    s.failures = s.clients - s.ready;
    const double from = haveBase_ ? baseT_ : 0.0;
    s.measured = std::max(0.0, seconds - from);
    // Only operations since the base count towards the rate: 500 at 1.0 s and 5500 at 11.0 s give
    // 5000 over 10 s, or 500 per second. With no measured time the rate is 0 instead of a division
    // by zero.
    const std::int64_t counted = s.operations - (haveBase_ ? baseOperations_ : 0);
    s.operationsPerSecond = s.measured > 0 ? double(counted) / s.measured : 0.0;
    s.pingSamples = rtt_.Count();
    s.p50 = rtt_.Percentile(0.50);
    s.p99 = rtt_.Percentile(0.99);
    s.pingMax = rtt_.Max();
    return s;
}

// In the JSON form the doubled braces are fmt's escape for a literal brace.
std::string SecondLine(const SecondFigures& s, bool json) {
    if (json)
        return fmt::format(
            R"({{"t":{:.1f},"ready":{},"operations":{},"framesSent":{},"bytesSent":{},"reads":{},"bytesReceived":{},)"
            R"("pingReplies":{},"droppedFrames":{},"p50":{},"p99":{}}})",
            s.t, s.ready, s.operations, s.framesSent, s.bytesSent, s.reads, s.bytesReceived, s.pingReplies,
            s.droppedFrames, s.p50, s.p99);
    return fmt::format(
        "t={:.1f}s ready={} ops={} sent={} frames/{} B recv={} reads/{} B pings={} p50={}ms p99={}ms dropped={}", s.t,
        s.ready, s.operations, s.framesSent, s.bytesSent, s.reads, s.bytesReceived, s.pingReplies, s.p50, s.p99,
        s.droppedFrames);
}

// The "summary" key lets a reader of JSON lines tell this object from the per-second ones. The
// rate belongs to the measured time, not to the full duration, so both times are given.
std::string SummaryLine(const SummaryFigures& s, bool json) {
    if (json)
        return fmt::format(
            R"({{"summary":true,"clients":{},"ready":{},"failures":{},"seconds":{:.1f},"measuredSeconds":{:.1f},)"
            R"("operations":{},"operationsPerSecond":{:.1f},"bytesSent":{},"bytesReceived":{},"droppedFrames":{},)"
            R"("pingSamples":{},"p50":{},"p99":{},"pingMax":{}}})",
            s.clients, s.ready, s.failures, s.seconds, s.measured, s.operations, s.operationsPerSecond, s.bytesSent,
            s.bytesReceived, s.droppedFrames, s.pingSamples, s.p50, s.p99, s.pingMax);
    return fmt::format(
        "summary: clients={} ready={} failures={} seconds={:.1f} ops={} ({:.1f}/s over {:.1f}s) sent={} B recv={} B "
        "dropped={} ping samples={} p50={}ms p99={}ms max={}ms",
        s.clients, s.ready, s.failures, s.seconds, s.operations, s.operationsPerSecond, s.measured, s.bytesSent,
        s.bytesReceived, s.droppedFrames, s.pingSamples, s.p50, s.p99, s.pingMax);
}

// A figure equal to its limit passes. Each failed gate adds its own text, and an empty result
// means success.
std::vector<std::string> FailedGates(const SummaryFigures& s, std::int32_t maxConnectFailures, std::int32_t maxP99) {
    std::vector<std::string> failed;
    if (s.failures > maxConnectFailures)
        failed.push_back(fmt::format("connect failures {} > {}", s.failures, maxConnectFailures));
    if (maxP99 > 0) {
        // Without samples the percentile reads 0 and would pass any limit, so this case is failed
        // explicitly.
        if (s.pingSamples == 0)
            failed.push_back("p99: no ping round trip was measured");
        else if (s.p99 > std::uint32_t(maxP99))
            failed.push_back(fmt::format("p99 {}ms > {}ms", s.p99, maxP99));
    }
    return failed;
}

}  // namespace Tools
