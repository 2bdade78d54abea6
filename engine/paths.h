#pragma once
// The engine's three data folders. A host publishes them once, before any start-up hook runs; from then on they
// never change and any thread reads them without waiting. A read before publication fixes the defaults below
// the current working folder: "PersistentData", "StreamingAssets" and the working folder itself.

#include <string>

namespace Engine {

struct DataPaths {
    std::string persistentDataPath;   // writable per-install data: downloads, persisted settings
    std::string streamingAssetsPath;  // files shipped with the application: "network.config", the log folder
    std::string dataPath;             // the application's own data folder
};

class Paths {
public:
    // Publishes the folders; an empty field takes its default. Throws std::logic_error once the folders are fixed
    // (by an earlier Publish or an earlier read).
    static void Publish(DataPaths paths);
    static bool IsPublished();

    static const std::string& PersistentDataPath();
    static const std::string& StreamingAssetsPath();
    static const std::string& DataPath();
};

}  // namespace Engine
