#pragma once
// Marks a registered static method for Net::Config::App, which records it in "runtimeOnLoad.json" and calls it
// at start-up:
//   m.Struct<Boot>("MyGame.Boot").PrivateMethod<&Boot::Warm>("Warm").Attribute<Net::Share::StartupMethod>();

#include "runtime/reflection/type_info.h"

namespace Net::Share {

class StartupMethod : public Net::Reflection::Attribute {};

}  // namespace Net::Share
