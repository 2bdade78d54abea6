#pragma once
// A position in the source: the file and the line where a method is written. In JSON
// {"FilePath": "...", "StartLine": 12}; a missing or null FilePath reads as "", a missing StartLine as 0.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <utility>

namespace Net::Helper {

class SequencePoint {
public:
    SequencePoint() = default;
    SequencePoint(std::string filePath, int32_t startLine) : FilePath(std::move(filePath)), StartLine(startLine) {}

    std::string FilePath;
    int32_t StartLine = 0;

    friend bool operator==(const SequencePoint&, const SequencePoint&) = default;
};

template <class Json>
void to_json(Json& json, const SequencePoint& point) {
    json = Json{{"FilePath", point.FilePath}, {"StartLine", point.StartLine}};
}

template <class Json>
void from_json(const Json& json, SequencePoint& point) {
    point = SequencePoint();
    if (!json.is_object()) throw nlohmann::json::type_error::create(302, "a SequencePoint must be an object", &json);
    auto path = json.find("FilePath");
    if (path != json.end() && !path->is_null()) point.FilePath = path->template get<std::string>();
    auto line = json.find("StartLine");
    if (line != json.end() && !line->is_null()) point.StartLine = line->template get<int32_t>();
}

}  // namespace Net::Helper
