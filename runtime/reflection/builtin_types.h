#pragma once
// The built-in value types (String, DBNull, Decimal, DateTime, TimeSpan, DateTimeOffset) as the reflection layer
// knows them. They live in runtime/values/builtin_types.h, which needs nothing of this layer, so that the byte codec
// can carry them without it; this header stays for the records and the generated code that name it.

#include "runtime/values/builtin_types.h"
