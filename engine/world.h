#pragma once
// The world: every scene object and template, the scripts in creation order, and the frame's scene phases.
//
// The frame order (each phase on the main thread, through the default frame loop's entries):
//   "EarlyUpdate"
//     1. messages logged by other threads reach the main-thread log listeners
//     2. file requests complete
//     3. pending start callbacks
//     4. fixed steps while fixedTime + fixedDeltaTime <= time (at most kMaxFixedStepsPerFrame; the rest is
//        dropped): OnFixedStep, with Time::deltaTime reading the fixed step
//   "Update"
//     5. pending start callbacks, then OnFrame
//     6. due delayed calls, then the routines whose wait is over, each in start order
//     7. pending start callbacks, then OnLateFrame
//   "PostLateUpdate"
//     8. the GUI pass: OnGuiPass
//     9. end of frame: delayed destroys that are due are marked; marked objects get their disable and destroy
//        callbacks (pre-order) and are freed; then the scene loads asked for run
// Entries appended to the frame loop run after these, in the order appended.

#include <string>

namespace Engine {

class World {
public:
    static constexpr int kMaxFixedStepsPerFrame = 17;  // a third of a second of 0.02 s steps

    static void EarlyPhase();
    static void UpdatePhase();
    static void EndPhase();

    // OnAppQuit of every created script that has not been destroyed, in creation order.
    static void RunQuitHooks();
    // Loads a scene at once (the host's first scene, between the start-up phases).
    static void LoadSceneNow(const std::string& name);
    // Destroys every object, template and asset (live ones with their disable and destroy callbacks), clears the
    // scene and resource registries and the delayed calls, and loads a fresh untitled scene.
    static void Reset();

    // Live scene objects and templates; scripts in the frame's list.
    static int ObjectCount();
    static int ScriptCount();
};

}  // namespace Engine
