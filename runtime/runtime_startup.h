#pragma once
// Registers the runtime's engine start-up hooks: EngineThreadContext::Initialize after the libraries load (the
// main thread and its job runner) and ThreadManager::Initialize before the first scene (the shared timer list and
// what drives it). A host program calls it once, before its engine host starts.

namespace Net::System {

class RuntimeStartup {
public:
    static void Register();
};

}  // namespace Net::System
