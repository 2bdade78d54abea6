/*
 * Keeps one map from type to member table: Get adds a missing entry, Find never does.
 */
#include "engine/members.h"

#include <unordered_map>

namespace Engine {
namespace {

std::unordered_map<std::type_index, Members::Table>& Tables() {
    static auto& tables = *new std::unordered_map<std::type_index, Members::Table>;
    return tables;
}

}  // namespace

const Members::Table* Members::Find(std::type_index type) {
    auto it = Tables().find(type);
    return it == Tables().end() ? nullptr : &it->second;
}

Members::Table& Members::Get(std::type_index type) {
    // Builders hold this table's address; rehashing leaves it valid, Reset does not.
    return Tables()[type];
}

void Members::Reset() {
    Tables().clear();
}

}  // namespace Engine
