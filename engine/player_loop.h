#pragma once
// The per-frame loop: a top-level list of labelled entries that the engine runs in order once per frame, on the
// main thread. The default list holds the engine's own phases (engine/world.h lists what each does):
//   "EarlyUpdate"     queued log messages, file requests, start callbacks, fixed steps;
//   "Update"          start callbacks, OnFrame, delayed calls, routines, OnLateFrame;
//   "PostLateUpdate"  the GUI pass and the end of the frame: destroys and scene loads.
// Code appends its entries behind these, so appended entries run after all of the engine's frame work.
// An entry that throws is logged to the log console as an error and the frame goes on with the next entry.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Engine {

struct LoopEntry {
    std::string label;             // names the entry in logs, usually after the type that appended it
    std::function<void()> update;  // runs once per frame; may be empty
};

class PlayerLoop {
public:
    // The loop in force, as a copy that can be changed and installed again.
    static std::vector<LoopEntry> GetPlayerLoop();
    // Installs a loop; it takes effect from the next frame on (a running frame finishes the loop it began with).
    static void SetPlayerLoop(std::vector<LoopEntry> loop);
    // Appends one entry at the end of the top-level list and installs the result.
    static void Append(std::string label, std::function<void()> update);
    // The engine's default list.
    static std::vector<LoopEntry> DefaultLoop();

    // Runs every entry of the installed loop once. Hosts call it for each frame on the main thread.
    static void RunFrame();
};

}  // namespace Engine
