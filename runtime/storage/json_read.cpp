/*
 * Builds the FormatException texts for JSON that nests too deeply or does not parse, each opening
 * with the caller's source name; neither function returns.
 */
#include "runtime/storage/json_read.h"

#include "containers/exception.h"

namespace Net::Helper {

void ThrowJsonTooDeep(std::string_view source, int32_t maxDepth) {
    throw FormatException(std::string(source) + " nests arrays and objects deeper than " + std::to_string(maxDepth) +
                          " levels.");
}

void ThrowJsonInvalid(std::string_view source, std::string_view why) {
    throw FormatException(std::string(source) + " is not valid JSON: " + std::string(why));
}

}  // namespace Net::Helper
