#pragma once
// The per-frame loop: a top-level list of labelled entries that the engine runs in order once per frame, on the
// main thread. The default list holds the engine's own phases:
//   "EarlyUpdate"     completes the file requests started before the frame began;
//   "Update"          resumes the routines waiting for the next frame;
//   "PostLateUpdate"  the end of the engine's own frame work.
// Code appends its entries behind these. The engine's own later systems (scene components, fixed steps, GUI) add
// their work to DefaultLoop as phases of their own, so that appended entries keep running after all of them.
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
