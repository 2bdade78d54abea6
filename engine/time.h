#pragma once
// Frame time. The host sets these at the start of every frame; they hold still while the frame runs, except that
// inside the fixed-step phase deltaTime reads the fixed step. Any thread may read them.

#include <cstdint>

namespace Engine {

class Time {
public:
    // Seconds from the first frame's start to this frame's start.
    static double time();
    // Seconds since the previous frame started; the fixed step while fixed steps run.
    static float deltaTime();
    // Frames begun so far; 1 during the first frame.
    static uint64_t frameCount();
    // Seconds since the host started, on the host's clock (the virtual one for a headless host).
    static double realtimeSinceStartup();

    // The physics step, in seconds of game time (0.02 by default).
    static float fixedDeltaTime();
    static void SetFixedDeltaTime(float seconds);  // values that are not above 0 are ignored
    // Game time of the last fixed step run.
    static double fixedTime();
    static bool InFixedStep();

    // Called by a host when a frame begins.
    static void BeginFrame(double deltaSeconds, double realtimeSeconds);
    // Called by the frame around each fixed step: moves fixedTime on by one step.
    static void BeginFixedStep();
    static void EndFixedStep();
    // Gives up the fixed steps still owed: fixedTime moves to the last whole step not after time().
    static void DropFixedBacklog();
    // Back to the state before the first frame (a shutdown).
    static void Reset();
};

}  // namespace Engine
