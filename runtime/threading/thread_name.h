#pragma once
// Naming a thread for debuggers and `top -H`. Linux keeps at most 15 bytes of a name; a longer one is cut there
// (callers that need the whole name keep it themselves, as the server's thread map does).

#include <string_view>
#include <thread>

namespace Net::System {

// Names the thread behind `handle` (a std::thread or std::jthread's native_handle()).
void NameThread(std::thread::native_handle_type handle, std::string_view name);
// Names the calling thread.
void NameThisThread(std::string_view name);

}  // namespace Net::System
