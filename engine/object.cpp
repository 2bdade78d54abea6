#include "engine/object.h"

#include <vector>

namespace Engine {
namespace {

struct SlotEntry {
    Object* object = nullptr;
    uint32_t generation = 1;  // 0 is never used, so a default Ref matches no slot
};

// Main-thread state. Never freed and never shrunk: a Ref made before a shutdown must stay null after it.
struct Table {
    std::vector<SlotEntry> slots;
    std::vector<uint32_t> free;
    ObjectId nextId = 1;
    int live = 0;
};

Table& GetTable() {
    static Table& table = *new Table;
    return table;
}

uint32_t Take(Object* object) {
    Table& table = GetTable();
    uint32_t slot;
    if (!table.free.empty()) {
        slot = table.free.back();
        table.free.pop_back();
    } else {
        slot = static_cast<uint32_t>(table.slots.size());
        table.slots.emplace_back();
    }
    table.slots[slot].object = object;
    ++table.live;
    return slot;
}

}  // namespace

Object::Object() : id_(GetTable().nextId++), slot_(Take(this)) {}

Object::Object(std::string objectName) : name(std::move(objectName)), id_(GetTable().nextId++), slot_(Take(this)) {}

Object::Object(const Object& other) : name(other.name), id_(GetTable().nextId++), slot_(Take(this)) {}

Object::~Object() {
    Table& table = GetTable();
    SlotEntry& slot = table.slots[slot_];
    slot.object = nullptr;
    if (++slot.generation == 0) slot.generation = 1;
    table.free.push_back(slot_);
    --table.live;
}

uint32_t Object::Generation() const {
    return GetTable().slots[slot_].generation;
}

Object* detail::Resolve(uint32_t slot, uint32_t generation) {
    const Table& table = GetTable();
    if (slot >= table.slots.size()) return nullptr;
    const SlotEntry& s = table.slots[slot];
    return s.generation == generation ? s.object : nullptr;
}

int LiveObjectCount() {
    return GetTable().live;
}

}  // namespace Engine
