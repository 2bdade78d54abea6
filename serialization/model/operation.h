#pragma once
// Operation: one replication record of the engine components, a value copied at every hand-off. Its sixteen
// fields are filled differently by each operation code; their order is the order of the operation binder's
// presence mask and of the reflection serializer's member list. OperationList: one batch, at most 500 operations
// per OperationSync (19) record.

#include <cstdint>
#include <string>

#include "runtime/reflection/reflection.h"
#include "serialization/model/quaternion.h"
#include "serialization/model/vector3.h"

namespace Net::Share {

struct Operation {
    // Operation code (NetCmd, or the engine components' Command).
    uint8_t cmd = 0;
    // Second byte code (the transform operation carries its sender's synchronisation mode here).
    uint8_t cmd1 = 0;
    uint8_t cmd2 = 0;
    String name;
    Vector3 position;
    Quaternion rotation;
    // Direction, or the local scale in the two scale-carrying constructors.
    Vector3 direction;
    // Network identity of the object addressed.
    int32_t identity = 0;
    // User id of the sender; no constructor sets it.
    int32_t uid = 0;
    // Free integers: number of the registered object, component id, invoke id or child number, and one more.
    int32_t index = 0;
    int32_t index1 = 0;
    int32_t index2 = 0;
    int32_t index3 = 0;
    // Opaque payload: a call payload in a CallRpc operation, serialized arguments in a component operation.
    ByteArray buffer;
    String name1;
    String name2;

    Operation() = default;
    explicit Operation(uint8_t cmd_) : cmd(cmd_) {}
    Operation(uint8_t cmd_, ByteArray buffer_) : cmd(cmd_), buffer(std::move(buffer_)) {}
    Operation(uint8_t cmd_, int32_t identity_) : cmd(cmd_), identity(identity_) {}
    Operation(uint8_t cmd_, String name_) : cmd(cmd_), name(std::move(name_)) {}
    Operation(uint8_t cmd_, String name_, String name1_)
        : cmd(cmd_), name(std::move(name_)), name1(std::move(name1_)) {}
    Operation(uint8_t cmd_, String name_, const Vector3& direction_)
        : cmd(cmd_), name(std::move(name_)), direction(direction_) {}
    Operation(uint8_t cmd_, int32_t identity_, const Vector3& direction_)
        : cmd(cmd_), direction(direction_), identity(identity_) {}
    Operation(uint8_t cmd_, String name_, int32_t index_) : cmd(cmd_), name(std::move(name_)), index(index_) {}
    Operation(uint8_t cmd_, String name_, const Vector3& position_, const Quaternion& rotation_)
        : cmd(cmd_), name(std::move(name_)), position(position_), rotation(rotation_) {}
    Operation(uint8_t cmd_, int32_t identity_, const Vector3& position_, const Quaternion& rotation_)
        : cmd(cmd_), position(position_), rotation(rotation_), identity(identity_) {}
    Operation(uint8_t cmd_, String name_, const Vector3& direction_, const Vector3& position_,
              const Quaternion& rotation_)
        : cmd(cmd_), name(std::move(name_)), position(position_), rotation(rotation_), direction(direction_) {}
    Operation(uint8_t cmd_, int32_t identity_, const Vector3& direction_, const Vector3& position_,
              const Quaternion& rotation_)
        : cmd(cmd_), position(position_), rotation(rotation_), direction(direction_), identity(identity_) {}
    // The local scale goes in direction.
    Operation(uint8_t cmd_, String name_, const Vector3& position_, const Quaternion& rotation_,
              const Vector3& direction_is_localScale)
        : cmd(cmd_),
          name(std::move(name_)),
          position(position_),
          rotation(rotation_),
          direction(direction_is_localScale) {}
    Operation(uint8_t cmd_, int32_t identity_, const Vector3& position_, const Quaternion& rotation_,
              const Vector3& direction_is_localScale)
        : cmd(cmd_),
          position(position_),
          rotation(rotation_),
          direction(direction_is_localScale),
          identity(identity_) {}

    // Field by field, each with its own Equals: the vectors and the rotation exactly, texts by value, buffer by
    // identity.
    bool Equals(const Operation& other) const;
    friend bool operator==(const Operation& a, const Operation& b) { return a.Equals(b); }
    // "cmd:name:position:rotation:direction", the vectors and the rotation in their own text forms.
    std::string ToString() const;
};

struct OperationList {
    // The sender's frame number; 0 when not set.
    uint32_t frame = 0;
    Array<Operation> operations;

    OperationList() = default;
    explicit OperationList(uint32_t frame_) : frame(frame_) {}
    explicit OperationList(Array<Operation> opts) : operations(std::move(opts)) {}
    OperationList(uint32_t frame_, Array<Operation> opts) : frame(frame_), operations(std::move(opts)) {}

    // "frame:{0} - opers:{1}": the frame and the array's text form (its type's full name; empty when null).
    std::string ToString() const;
};

}  // namespace Net::Share
