#pragma once
// Settings records of the generator of RPC and sync-variable accessor code. The generator runs outside the
// framework; nothing here reads them.

#include <cstdint>
#include <string>
#include <vector>

namespace Net::Config {

struct InvokeHelperConfigData {
    std::string name;
    std::string projectFilePath;
    std::string savePath;
    bool collectRpc = false;
    std::vector<std::string> dllPaths;
    bool foldout = false;
};

struct InvokeHelperConfig {
    bool onReloadInvoke = false;
    bool syncVarClientEnable = false;
    bool syncVarServerEnable = false;
    bool collectRpc = false;
    bool recordType = false;
    std::string savePath;
    std::vector<std::string> dllPaths;
    std::vector<InvokeHelperConfigData> rpcConfig;
    bool foldout = false;
    int32_t rpcConfigSize = 0;
};

// The settings asset that holds one InvokeHelperConfig.
struct InvokeHelperConfigObject {
    InvokeHelperConfig Config;
};

}  // namespace Net::Config
