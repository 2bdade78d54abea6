// libFuzzer target: settings text read the way PersistHelper reads a settings file (byte-order mark, blank text,
// JSON null, the nesting bound), into the kinds of value the framework keeps there: the start-up registry as an
// ordered document, the table of source positions, and a settings record of texts, numbers and collections.
// Every input must give a value or a FormatException; any other exception, a crash or a stack overflow is a fault.
//   fuzz_persisted_settings fuzz/corpus/persisted_settings -max_total_time=60 -malloc_limit_mb=256 -rss_limit_mb=1024

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "containers/exception.h"
#include "runtime/storage/persist_helper.h"
#include "runtime/storage/sequence_point.h"

namespace SettingsFuzz {

struct Record {
    std::string name = "default";
    int32_t level = 1;
    double scale = 1.0;
    bool enabled = false;
    std::vector<int32_t> slots{7, 8, 9};
    std::map<std::string, std::vector<std::string>> groups;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Record, name, level, scale, enabled, slots, groups)

}  // namespace SettingsFuzz

namespace {

template <class T>
void Read(std::string_view text) {
    try {
        std::optional<T> value = Net::Helper::PersistHelper::FromText<T>(text, "The settings text", std::nullopt);
        (void)value;
    } catch (const Net::FormatException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Read<nlohmann::ordered_json>(text);
    Read<std::unordered_map<std::string, Net::Helper::SequencePoint>>(text);
    Read<SettingsFuzz::Record>(text);
    return 0;
}
