#include "engine/object.h"

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "engine/component.h"

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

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

// Slabs of components by size class (8-byte steps up to kMaxSlabSize), each class with chunks of its own. A freed
// block goes to its class's free list, poisoned for the address sanitizer until it is handed out again. Chunks are
// never returned: the memory is bounded by the most components alive at once.
constexpr std::size_t kStep = 8;
constexpr std::size_t kMaxSlabSize = 1024;
constexpr std::size_t kClasses = kMaxSlabSize / kStep + 1;
constexpr std::size_t kChunkBytes = 64 * 1024;

struct FreeBlock {
    FreeBlock* next;
};

struct Slabs {
    FreeBlock* free[kClasses] = {};
    std::byte* cursor[kClasses] = {};  // the unused tail of each class's current chunk
    std::size_t left[kClasses] = {};
    std::vector<std::unique_ptr<std::byte[]>> chunks;
};

Slabs& GetSlabs() {
    static Slabs& slabs = *new Slabs;
    return slabs;
}

}  // namespace

void* Component::operator new(std::size_t size) {
    if (size == 0 || size > kMaxSlabSize) return ::operator new(size);
    Slabs& slabs = GetSlabs();
    const std::size_t c = (size + kStep - 1) / kStep;
    const std::size_t bytes = c * kStep;
    if (FreeBlock* block = slabs.free[c]) {
        ASAN_UNPOISON_MEMORY_REGION(block, bytes);
        slabs.free[c] = block->next;
        return block;
    }
    if (slabs.left[c] < bytes) {
        slabs.chunks.push_back(std::make_unique<std::byte[]>(kChunkBytes));
        slabs.cursor[c] = slabs.chunks.back().get();
        slabs.left[c] = kChunkBytes;
        ASAN_POISON_MEMORY_REGION(slabs.cursor[c], kChunkBytes);
    }
    void* p = slabs.cursor[c];
    slabs.cursor[c] += bytes;
    slabs.left[c] -= bytes;
    ASAN_UNPOISON_MEMORY_REGION(p, bytes);
    return p;
}

void Component::operator delete(void* p, std::size_t size) noexcept {
    if (!p) return;
    if (size == 0 || size > kMaxSlabSize) {
        ::operator delete(p);
        return;
    }
    Slabs& slabs = GetSlabs();
    const std::size_t c = (size + kStep - 1) / kStep;
    auto* block = static_cast<FreeBlock*>(p);
    block->next = slabs.free[c];
    slabs.free[c] = block;
    ASAN_POISON_MEMORY_REGION(p, c * kStep);
}

Object::Object() : slot_(Take(this)) {}

Object::Object(const Object&) : slot_(Take(this)) {}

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
