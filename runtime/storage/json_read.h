#pragma once
// JSON read from files and other outside text (settings, spreadsheet tables, the start-up registry), with the
// nesting of arrays and objects bounded. The bound is checked while the text is parsed, before a deeper value is
// built: a deeply nested text would otherwise take stack in every recursive step that follows (copies,
// conversions, comparisons) and end the process. Every failure is a FormatException that names the source.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Net::Helper {

// Arrays and objects may nest this many levels deep ("[[1]]" is two levels); no settings file needs more.
inline constexpr int32_t JsonMaxDepth = 256;

// FormatException "<source> nests arrays and objects deeper than <maxDepth> levels."
[[noreturn]] void ThrowJsonTooDeep(std::string_view source, int32_t maxDepth);
// FormatException "<source> is not valid JSON: <why>".
[[noreturn]] void ThrowJsonInvalid(std::string_view source, std::string_view why);

// Parses text as one JSON value of type Json (nlohmann::json or nlohmann::ordered_json). `source` names the text
// in errors ("The settings file /path/x.json").
template <class Json>
Json ParseJson(std::string_view text, std::string_view source, int32_t maxDepth = JsonMaxDepth) {
    // The callback sees each array and object as it starts, with the number of those already open around it.
    const auto bound = [&](int depth, typename Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= maxDepth)
            ThrowJsonTooDeep(source, maxDepth);
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), bound);
    } catch (const nlohmann::json::exception& e) {
        ThrowJsonInvalid(source, e.what());
    }
}

namespace JsonDetail {

// Passes nlohmann's SAX events on to a handler, counting the open arrays and objects.
template <class Json, class Handler>
class DepthBoundSax {
public:
    DepthBoundSax(Handler& handler, std::string_view source, int32_t maxDepth)
        : handler_(handler), source_(source), maxDepth_(maxDepth) {}

    bool null() { return handler_.null(); }
    bool boolean(bool value) { return handler_.boolean(value); }
    bool number_integer(typename Json::number_integer_t value) { return handler_.number_integer(value); }
    bool number_unsigned(typename Json::number_unsigned_t value) { return handler_.number_unsigned(value); }
    bool number_float(typename Json::number_float_t value, const typename Json::string_t& text) {
        return handler_.number_float(value, text);
    }
    bool string(typename Json::string_t& value) { return handler_.string(value); }
    bool binary(typename Json::binary_t&) { ThrowJsonInvalid(source_, "binary values are no JSON text"); }
    bool start_object(std::size_t size) {
        Open();
        return handler_.start_object(size);
    }
    bool key(typename Json::string_t& name) { return handler_.key(name); }
    bool end_object() {
        --depth_;
        return handler_.end_object();
    }
    bool start_array(std::size_t size) {
        Open();
        return handler_.start_array(size);
    }
    bool end_array() {
        --depth_;
        return handler_.end_array();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error) {
        ThrowJsonInvalid(source_, error.what());
    }

private:
    void Open() {
        if (++depth_ > maxDepth_) ThrowJsonTooDeep(source_, maxDepth_);
    }

    Handler& handler_;
    std::string_view source_;
    int32_t maxDepth_;
    int32_t depth_ = 0;
};

}  // namespace JsonDetail

// Runs `handler` over text in one pass, for readers that build their own structures straight from the text.
// Handler has the members of nlohmann's SAX interface except binary and parse_error (null, boolean,
// number_integer, number_unsigned, number_float, string, start_object, key, end_object, start_array,
// end_array), each returning true; it reports its own errors by throwing.
template <class Handler, class Json = nlohmann::ordered_json>
void SaxParseJson(std::string_view text, Handler& handler, std::string_view source, int32_t maxDepth = JsonMaxDepth) {
    JsonDetail::DepthBoundSax<Json, Handler> bounded(handler, source, maxDepth);
    Json::sax_parse(text.begin(), text.end(), &bounded);
}

}  // namespace Net::Helper
