/*
 * Compares operations field by field and renders operations and batches as short text, leaning on
 * the Equals and ToString of the vector and quaternion types.
 */
#include "serialization/model/operation.h"

#include <fmt/format.h>

namespace Net::Share {

bool Operation::Equals(const Operation& other) const {
    // The comparison stops at the first mismatch, so the byte codes settle many cases before any
    // text is compared.
    return cmd == other.cmd && cmd1 == other.cmd1 && cmd2 == other.cmd2 && name == other.name &&
           position.Equals(other.position) && rotation.Equals(other.rotation) && direction.Equals(other.direction) &&
           identity == other.identity && uid == other.uid && index == other.index && index1 == other.index1 &&
           index2 == other.index2 && index3 == other.index3 && buffer == other.buffer && name1 == other.name1 &&
           name2 == other.name2;
}

std::string Operation::ToString() const {
    // Five of the fields are printed, so unequal operations can give the same text.
    return fmt::format("{0}:{1}:{2}:{3}:{4}", cmd, name.str(), position.ToString(), rotation.ToString(),
                       direction.ToString());
}

std::string OperationList::ToString() const {
    // The null test must come first, because GetType is reached through the array handle.
    return fmt::format("frame:{0} - opers:{1}", frame,
                       operations.IsNull() ? std::string() : operations->GetType().full_name);
}

}  // namespace Net::Share
