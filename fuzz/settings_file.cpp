// libFuzzer target: the settings file's bytes through its parser (rows split at line ends, then what the rows give
// and log), touching neither the disk nor the settings in force.
//   fuzz_settings_file fuzz/corpus/settings_file -max_total_time=60 -malloc_limit_mb=64 -rss_limit_mb=512
// Checks: rows hold no line feed and no more bytes than the file; a capacity taken is in range; every log line is
// cut to a bounded length; and the file written for the values taken reads back as exactly those values.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/storage/config.h"

namespace {

using Net::Config::Config;

constexpr std::string_view kPath = "network.config";
// "初始化配置错误:", 200 bytes of the row, "... (<up to 20 digits> bytes)", " " and the path.
constexpr size_t kLongestLogLine = 22 + 200 + 5 + 20 + 7 + 1 + kPath.size();

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "settings file fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > Config::kMaxFileBytes) return -1;  // the reader refuses such a file before parsing it
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> rows = Config::SplitRows(text);
    size_t rowBytes = 0;
    for (const std::string& row : rows) {
        Check(row.find('\n') == std::string::npos, "a row holds a line feed");
        rowBytes += row.size();
    }
    Check(rowBytes <= size, "rows hold more bytes than the file");

    const Config::FileSettings settings = Config::ParseRows(rows, std::string(kPath));
    Check(settings.errors.size() <= rows.size(), "more log lines than rows");
    for (const std::string& line : settings.errors)
        Check(line.size() <= kLongestLogLine, "a log line is not cut");
    if (settings.baseCapacity) {
        Check(*settings.baseCapacity >= Config::kMinBaseCapacity && *settings.baseCapacity <= Config::kMaxBaseCapacity,
              "a capacity out of range was taken");
    }

    const bool useMemoryStream = settings.useMemoryStream.value_or(true);
    const int32_t baseCapacity = settings.baseCapacity.value_or(1024);
    const bool mainThreadTick = settings.mainThreadTick.value_or(false);
    const Config::FileSettings back =
        Config::ParseRows(Config::SplitRows(Config::FileText(useMemoryStream, baseCapacity, mainThreadTick)));
    Check(back.errors.empty(), "the written file has a bad line");
    Check(back.useMemoryStream == useMemoryStream && back.baseCapacity == baseCapacity &&
              back.mainThreadTick == mainThreadTick,
          "the written file reads back as other values");
    return 0;
}
