/*
 * Builds the rate text, one entry per group with a trailing space, such as "FPS1:30 FPS2:60 ".
 */
#include "serialization/model/dataflow.h"

#include <fmt/format.h>

namespace Net::Share {

std::string Dataflow::FPSToString() const {
    std::string text;
    if (FPSArray.IsNull()) return text;
    for (const FPSEntity& e : FPSArray)
        text += fmt::format("FPS{0}:{1} ", e.Id, e.FPS);
    return text;
}

}  // namespace Net::Share
