#pragma once
// JSON files in the framework's settings folder, Config::BasePath() + "/ProjectSettings/tarnnet/".
//
// A type is stored through nlohmann JSON, so it needs to_json/from_json (for example
// NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT) unless it is a standard value or container. Types with
// conversions for nlohmann::ordered_json keep their member order in the file; types with conversions only for
// nlohmann::json are written with their members sorted by name. Read a map whose order matters as
// nlohmann::ordered_json.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "containers/exception.h"
#include "runtime/storage/json_read.h"

namespace Net::Helper {

class PersistHelper {
    template <class Json, class T>
    static constexpr bool ReadsFrom = requires(const Json& json) {
        json.template get<T>();
    };

public:
    // The settings folder, ending in '/'.
    static std::string GetPath();
    // GetPath() followed directly by name.
    static std::string GetFilePath(const std::string& name);
    // True when the folder exists and holds a file of that name.
    static bool Exists(const std::string& name);

    // The file read into a new T; a new T when the file is missing, holds JSON null or holds no value at all.
    template <class T>
    static T Deserialize(const std::string& name) {
        std::optional<T> read = Deserialize<T>(name, std::optional<T>(T()));
        return read ? std::move(*read) : T();
    }
    // The file read into a new T (collections and objects come from the file alone, nothing is merged into
    // defaults); defaultValue when the file is missing, holds JSON null or holds no value at all. Creates the
    // folder. Throws FormatException when the text is not JSON, nests deeper than JsonMaxDepth or does not fit T,
    // and Net::Exception when the file cannot be read (a folder or another entry that is no regular file in its
    // place included): a file that is there but unread never gives the fallback, which a later Serialize would
    // write over it.
    template <class T>
    static std::optional<T> Deserialize(const std::string& name, std::optional<T> defaultValue) {
        std::optional<std::string> text = ReadFile(name);
        if (!text) return defaultValue;
        return FromText<T>(*text, "The settings file " + GetFilePath(name), std::move(defaultValue));
    }

    // What the text of a settings file holds, read as Deserialize reads the file: a leading byte-order mark is
    // skipped, and a text that is blank or JSON null gives defaultValue. `source` names the text in errors.
    template <class T>
    static std::optional<T> FromText(std::string_view text, const std::string& source, std::optional<T> defaultValue) {
        text = WithoutByteOrderMark(text);
        if (IsBlank(text)) return defaultValue;
        using Json = std::conditional_t<ReadsFrom<nlohmann::ordered_json, T>, nlohmann::ordered_json, nlohmann::json>;
        Json json = ParseJson<Json>(text, source);
        if (json.is_null()) return defaultValue;
        try {
            return json.template get<T>();
        } catch (const nlohmann::json::exception& e) {
            throw FormatException(source + " does not fit its type: " + e.what());
        }
    }

    // Writes obj as compact JSON as the whole file, creating the folder. The new text goes to a temporary file
    // that then replaces the old one, so a failed write leaves the old file as it was. Throws Net::Exception when
    // the file cannot be written.
    template <class T>
    static void Serialize(const T& obj, const std::string& name) {
        if constexpr (std::is_constructible_v<nlohmann::ordered_json, const T&>) {
            WriteText(name, nlohmann::ordered_json(obj).dump());
        } else {
            WriteText(name, nlohmann::json(obj).dump());
        }
    }

    // The file's text without a byte-order mark; none when it is missing or holds only white space. Creates the
    // folder. Throws Net::Exception when the file cannot be read.
    static std::optional<std::string> ReadText(const std::string& name);
    // Writes text as the whole file, atomically, creating the folder.
    static void WriteText(const std::string& name, const std::string& text);

private:
    // The file's whole text; none when it is missing. Creates the folder.
    static std::optional<std::string> ReadFile(const std::string& name);
    static std::string_view WithoutByteOrderMark(std::string_view text);
    static bool IsBlank(std::string_view text);
};

}  // namespace Net::Helper
