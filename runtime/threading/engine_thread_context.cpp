/*
 * Keeps the main thread's id and the process-wide job runner. Initialize records the calling
 * thread and hooks the runner into the frame loop; both heap objects are never deleted, so threads
 * still running at exit can use them.
 */
#include "runtime/threading/engine_thread_context.h"

#include <mutex>

#include "engine/main_thread.h"
#include "engine/player_loop.h"

namespace Net::Engine {
namespace {

struct State {
    std::atomic<std::thread::id> mainThreadId;
    std::once_flag appended;

    State() {
        // With an empty engine id, the first caller's thread stands in until Initialize.
        std::thread::id engineMain = ::Engine::MainThread::Id();
        mainThreadId.store(engineMain != std::thread::id{} ? engineMain : std::this_thread::get_id());
    }
};

State& GetState() {
    static State& state = *new State;
    return state;
}

}  // namespace

void EngineThreadContext::Initialize() {
    State& state = GetState();
    state.mainThreadId.store(std::this_thread::get_id(), std::memory_order_release);
    Net::Helper::JobQueueHelper& runner = Runner();
    // A repeated Initialize updates the id without appending a second drain.
    std::call_once(state.appended,
                   [&runner] { ::Engine::PlayerLoop::Append("JobQueueHelper", [&runner] { runner.Execute(); }); });
}

std::thread::id EngineThreadContext::MainThreadId() {
    return GetState().mainThreadId.load(std::memory_order_acquire);
}

Net::Helper::JobQueueHelper& EngineThreadContext::Runner() {
    static Net::Helper::JobQueueHelper& runner = *new Net::Helper::JobQueueHelper;
    return runner;
}

}  // namespace Net::Engine
