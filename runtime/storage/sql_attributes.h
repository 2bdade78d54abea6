#pragma once
// Attributes of a database mapping: SqlTable on a class, SqlColumn on a member. Nothing in the framework reads
// them; tools do, through the registry (TypeInfo::GetAttribute, MemberInfo::GetAttribute).

#include <cstdint>

#include "runtime/reflection/builtin_types.h"
#include "runtime/reflection/type_info.h"

namespace Net::SqlBuild {

class SqlTable : public Reflection::Attribute {
public:
    explicit SqlTable(String name) : Name(std::move(name)) {}
    String Name;
};

class SqlColumn : public Reflection::Attribute {
public:
    SqlColumn() = default;
    String Name;
    bool IsPrimaryKey = false;
    int32_t Length = 0;
    bool NotNull = false;
    String Description;
};

}  // namespace Net::SqlBuild
