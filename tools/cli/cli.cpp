/*
 * Turns argument words into checked option values and sets up what a long-running tool needs from
 * the process: stop signals, descriptors and readable error output. OptionReader is a cursor over
 * the words: Next splits off a name, then one of Value, Flag, Integer or Choice deals with what
 * follows it. Integer and Choice both go through Value, so they share its rule on where a value
 * comes from. Bad input leaves as a UsageError, which the caller turns into an exit status.
 * StopSignals must be made before other threads start, because its constructor only changes the
 * mask of the calling thread.
 */
#include "tools/cli/cli.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <signal.h>
#include <sys/resource.h>

#include <charconv>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "engine/log_console.h"
#include "net/resolver.h"
#include "runtime/logging/n_debug.h"

namespace Tools {

std::vector<std::string> Arguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    return args;
}

// The name keeps its dashes and ends before the first '=': "--port=9543" gives "--port" with the
// inline value "9543", and "--host=" gives an inline value that is empty but present. A lone "--"
// is too short and is refused.
bool OptionReader::Next() {
    if (next_ >= args_.size()) return false;
    const std::string& word = args_[next_++];
    if (word.size() < 3 || word.compare(0, 2, "--") != 0)
        throw UsageError(fmt::format("unexpected argument '{}'", word));
    const std::size_t eq = word.find('=');
    hasInline_ = eq != std::string::npos;
    name_ = word.substr(0, eq);
    inlineValue_ = hasInline_ ? word.substr(eq + 1) : std::string();
    return true;
}

// Without an inline value this consumes the next word, whatever it looks like, so call it once per
// option; a second call would swallow the following option.
std::string OptionReader::Value() {
    if (hasInline_) return inlineValue_;
    if (next_ >= args_.size()) throw UsageError(fmt::format("{} needs a value", name_));
    return args_[next_++];
}

void OptionReader::Flag() const {
    if (hasInline_) throw UsageError(fmt::format("{} takes no value", name_));
}

std::int64_t OptionReader::Integer(std::int64_t min, std::int64_t max) {
    const std::string text = Value();
    std::int64_t value = 0;
    // from_chars skips no blanks and accepts no plus sign. Comparing end with the end of the text
    // refuses a tail such as "10ms", and a number too large for 64 bits comes back as an error
    // too.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        throw UsageError(fmt::format("{} wants a whole number, not '{}'", name_, text));
    if (value < min || value > max)
        throw UsageError(fmt::format("{} must be within {}..{}, not {}", name_, min, max, value));
    return value;
}

std::string OptionReader::Choice(std::initializer_list<std::string_view> choices) {
    const std::string text = Value();
    for (const auto c : choices)
        if (text == c) return text;
    throw UsageError(fmt::format("{} must be one of {}, not '{}'", name_, fmt::join(choices, ", "), text));
}

// Port 0 is only a filler, as just the first octet of the resolved address is looked at.
bool IsLoopbackHost(const std::string& host) {
    try {
        return Net::Sockets::Resolve(host, 0).address[0] == 127;
    } catch (const std::exception&) {
        return false;
    }
}

namespace {
sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
}  // namespace

// A blocked signal stays pending, so one that arrives before WaitUntil runs is still picked up
// there.
StopSignals::StopSignals() {
    const sigset_t set = StopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool StopSignals::WaitUntil(std::chrono::steady_clock::time_point deadline) {
    const sigset_t set = StopSet();
    // Bounded: each wait ends at the deadline at the latest.
    while (!signalled_) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) break;
        // The remaining time is split for timespec: 2.5 s becomes tv_sec 2 and tv_nsec 500000000.
        // A wait that returns early without a signal goes round again with a freshly computed
        // remainder.
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec wait{};
        wait.tv_sec = time_t(ns / 1000000000);
        wait.tv_nsec = long(ns % 1000000000);
        if (sigtimedwait(&set, nullptr, &wait) > 0) signalled_ = true;
    }
    return signalled_;
}

// Best effort: when either call fails, the process carries on with the limit it has.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// Shared by the object and the registered handler, which holds its own reference; the mutex guards
// the counters because error lines may come from several threads.
struct ErrorLinesToStderr::State {
    std::mutex mutex;
    int perSecond = 5;
    std::chrono::steady_clock::time_point second{};
    int printed = 0;
    long held = 0;
    Net::Event::NDebug::LineHandler handler;
};

ErrorLinesToStderr::ErrorLinesToStderr(int perSecond) : state_(std::make_shared<State>()) {
    state_->perSecond = perSecond;
    // The framework's own echo of every line to the console would flood the per-second lines.
    Engine::LogConsole::SetEcho(false);
    state_->handler = Net::Event::NDebug::LogErrorHandle().Add([state = state_](const std::string& line) {
        std::lock_guard lock(state->mutex);
        const auto now = std::chrono::steady_clock::now();
        // A window opens with the first line that comes at least a second after the last one
        // opened, not on a timer. With a limit of 5, a burst of 12 lines prints 5 and holds 7; the
        // next window's first line is preceded by "(7 more error lines)".
        if (now - state->second >= std::chrono::seconds(1)) {
            if (state->held > 0) std::fprintf(stderr, "(%ld more error lines)\n", state->held);
            state->second = now;
            state->printed = 0;
            state->held = 0;
        }
        if (state->printed < state->perSecond) {
            ++state->printed;
            std::fprintf(stderr, "%s\n", line.c_str());
        } else {
            ++state->held;
        }
    });
}

// The handler is removed before the last held count is printed, so that count is final. The echo
// turned off by the constructor stays off.
ErrorLinesToStderr::~ErrorLinesToStderr() {
    Net::Event::NDebug::LogErrorHandle().Remove(state_->handler);
    std::lock_guard lock(state_->mutex);
    state_->handler = {};  // it holds the state: let go of both
    if (state_->held > 0) std::fprintf(stderr, "(%ld more error lines)\n", state_->held);
    state_->held = 0;
}

}  // namespace Tools
