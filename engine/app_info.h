#pragma once
// Application, screen, quality and device information, with the values a headless engine reports: no screen
// (0 by 0 pixels, 0 dots per inch), one quality level "Headless", the null graphics device, and the machine's own
// operating system, processor count, processor and memory size. The product's own values (name, version,
// company) are set by the application; the main thread reads and sets everything here.

#include <string>
#include <vector>

namespace Engine {

enum class RuntimePlatform { Android, IPhonePlayer, WebGLPlayer, LinuxPlayer, LinuxServer };

class Application {
public:
    static const std::string& productName();
    static const std::string& version();
    static const std::string& companyName();
    // The engine's own version.
    static const std::string& engineVersion();
    static void SetProduct(std::string productName, std::string version, std::string companyName);

    // LinuxServer headless, unless a test pins another platform.
    static RuntimePlatform platform();
    static void SetPlatform(RuntimePlatform platform);
    static bool isBatchMode() { return true; }

    // Frames per second that a real-time host aims for; -1 for its default.
    static int targetFrameRate();
    static void SetTargetFrameRate(int rate);
    static bool runInBackground();
    static void SetRunInBackground(bool run);

    // Runs every script's OnAppQuit once and asks the real-time host to stop after its frame.
    static void Quit();
    static bool IsQuitRequested();

    static void Reset();
};

class Screen {
public:
    static int width() { return 0; }
    static int height() { return 0; }
    static float dpi() { return 0; }
};

class QualitySettings {
public:
    static const std::vector<std::string>& names();
    static int GetQualityLevel();
    // Levels outside the names are ignored.
    static void SetQualityLevel(int level);
};

class SystemInfo {
public:
    static std::string operatingSystem();  // "Linux <release> <machine>" from uname
    static std::string deviceName();       // the host name
    static std::string deviceModel();      // the machine type from uname
    static std::string processorType();    // "model name" of /proc/cpuinfo, else the machine type
    static int processorCount();
    static int systemMemorySize();  // megabytes
    static std::string graphicsDeviceName() { return "Null Device"; }
};

}  // namespace Engine
