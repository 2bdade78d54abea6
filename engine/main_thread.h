#pragma once
// The engine's main thread: the thread that started the host and runs every frame. Engine calls, frame-loop
// entries and routines run on it; other threads reach it through the frame loop.

#include <thread>

namespace Engine {

class MainThread {
public:
    // The main thread's id; a default id until a host has started.
    static std::thread::id Id();
    // True on the main thread; false everywhere before a host has started.
    static bool IsMainThread();
    // Makes the calling thread the main thread. Hosts call it when they start.
    static void SetCurrent();
};

}  // namespace Engine
