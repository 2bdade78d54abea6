/*
 * Formats a call as text; a null pars leaves nothing after the colon.
 */
#include "serialization/model/func_data.h"

#include <fmt/format.h>

namespace Net::Share {

std::string FuncData::ToString() const {
    return fmt::format("{0}:{1}", name.str(), pars.IsNull() ? std::string() : pars->GetType().full_name);
}

}  // namespace Net::Share
