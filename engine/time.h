#pragma once
// Frame time. The host sets these at the start of every frame; they hold still while the frame runs. Any thread
// may read them.

#include <cstdint>

namespace Engine {

class Time {
public:
    // Seconds from the first frame's start to this frame's start.
    static double time();
    // Seconds since the previous frame started.
    static float deltaTime();
    // Frames begun so far; 1 during the first frame.
    static uint64_t frameCount();
    // Seconds since the host started, on the host's clock (the virtual one for a headless host).
    static double realtimeSinceStartup();

    // Called by a host when a frame begins.
    static void BeginFrame(double deltaSeconds, double realtimeSeconds);
};

}  // namespace Engine
