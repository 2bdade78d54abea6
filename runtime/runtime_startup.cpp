/*
 * Hands the engine two captureless callbacks, each with a load phase and a label, instead of
 * running either initializer itself.
 */
#include "runtime/runtime_startup.h"

#include <mutex>

#include "engine/startup.h"
#include "runtime/threading/engine_thread_context.h"
#include "runtime/threading/thread_manager.h"

namespace Net::System {

void RuntimeStartup::Register() {
    static std::once_flag once;
    // The flag is shared by all calls, so a repeated or concurrent Register adds neither hook
    // twice.
    std::call_once(once, [] {
        ::Engine::Startup::AddHook(::Engine::LoadPhase::AfterAssembliesLoaded, "EngineThreadContext.Initialize",
                                   [] { Net::Engine::EngineThreadContext::Initialize(); });
        ::Engine::Startup::AddHook(::Engine::LoadPhase::BeforeSceneLoad, "ThreadManager.Initialize",
                                   [] { ThreadManager::Initialize(); });
    });
}

}  // namespace Net::System
