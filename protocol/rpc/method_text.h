#pragma once
// The text of a registered method in logs and error messages: "Void Hit(Int32, String)" (the return type's
// name or Void, the method's name, the parameter types' names).

#include <string>

#include "runtime/reflection/type_info.h"

namespace Net::Share {

std::string MethodText(const Reflection::MethodInfo* method);

}  // namespace Net::Share
