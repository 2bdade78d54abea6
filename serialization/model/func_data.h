#pragma once
// FuncData: a call as a deserializer decoded it. A receiver drops the record when error is set; otherwise it
// copies name, hash and pars into the record's RPCModel (func, methodHash, pars) before dispatch.

#include <cstdint>
#include <string>

#include "runtime/reflection/reflection.h"
#include "serialization/model/parameter_cursor.h"

namespace Net::Share {

struct FuncData : ParameterCursor<FuncData> {
    // Method name, or null.
    String name;
    // Method hash, or 0.
    uint16_t hash = 0;
    ObjectArray pars;
    bool error = false;
    // Cursor of the typed parameter readers.
    int32_t parsIndex = 0;

    FuncData() = default;
    // name and pars; hash, error and parsIndex clear.
    FuncData(String func, ObjectArray pars_) : name(std::move(func)), pars(std::move(pars_)) {}

    // pars[index], without moving the cursor.
    Value operator[](int32_t index) const { return pars[index]; }

    // "{0}:{1}": the name and the parameter array's text form (its type's full name; empty when null).
    std::string ToString() const;
};

}  // namespace Net::Share
