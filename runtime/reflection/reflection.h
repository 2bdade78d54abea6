#pragma once
// The reflection layer: run-time knowledge of the framework's and the application's types that C++ does not
// give. Include this header; it brings the whole layer.
//
//   TypeInfo       (type_info.h)      one type: full name, type code, flags, base and interfaces, element and
//                                     generic arguments, members in declaration order, methods, create, equality,
//                                     text form, collection operations, factory
//   TypeRegistry   (type_registry.h)  the process-wide records by full name and by C++ type; modules in load order
//   TypeOf<T>()    (type_of.h)        the record of a C++ type
//   Value          (value.h)          the runtime's "object": null, a scalar, a boxed string or struct, or a
//                                     reference, with its run-time type
//   Object         (object.h)         root class of reference types, held through Ref<T>
//   String, Decimal, DateTime, TimeSpan, DateTimeOffset, DBNull   (builtin_types.h)
//   Array, List, Dictionary, HashSet, Queue, Stack                (collections.h)
//   ModuleBuilder, TypeBuilder, EnumBuilder                       (type_builder.h)
//   Library, LoadLibrary                                          (library.h)
//
// Registering an application's types, once, at start-up, before any thread serializes:
//
//   struct Stats {                                   // a value type
//       int32_t level = 0;
//       float speed = 0;
//   };
//   enum class Team : int32_t { Red, Blue };
//
//   class Entity : public Net::Object {              // a reference type
//   public:
//       int32_t id = 0;
//   };
//
//   class Player : public Entity {
//   public:
//       Net::String name;
//       Team team = Team::Red;
//       Net::List<Stats> history;                    // composed: "System.Collections.Generic.List`1[MyGame.Stats]"
//       Net::Dictionary<Net::String, int32_t> score;
//       void Hit(int32_t damage);
//       static void Reflect(Net::Reflection::TypeBuilder<Player>& t) {   // members in declaration order
//           t.Base<Entity>()
//               .Field<&Player::name>("name")
//               .Field<&Player::team>("team")
//               .Field<&Player::history>("history")
//               .Field<&Player::score>("score")
//               .Method<&Player::Hit>("Hit");
//       }
//   };
//
//   void RegisterMyGame(Net::Reflection::TypeRegistry& registry) {
//       auto m = registry.Module("MyGame");
//       m.Struct<Stats>("MyGame.Stats").Field<&Stats::level>("level").Field<&Stats::speed>("speed");
//       m.Enum<Team>("MyGame.Team").Member(Team::Red, "Red").Member(Team::Blue, "Blue");
//       m.Class<Entity>("MyGame.Entity").Field<&Entity::id>("id");
//       m.Class<Player>("MyGame.Player");            // runs Player::Reflect
//   }
//
//   int main() {
//       auto& registry = Net::Reflection::TypeRegistry::Instance();
//       RegisterMyGame(registry);
//       registry.Freeze();                           // from here on: lookups only, no locks
//       const auto* t = registry.Find("MyGame.Player");   // t->members: name, team, history, score, id
//   }
//
// Both ends of a connection register the same types, since full names and registration order travel on the wire.

#include "runtime/reflection/builtin_types.h"
#include "runtime/reflection/collections.h"
#include "runtime/reflection/library.h"
#include "runtime/reflection/object.h"
#include "runtime/reflection/type_builder.h"
#include "runtime/reflection/type_info.h"
#include "runtime/reflection/type_of.h"
#include "runtime/reflection/type_registry.h"
#include "runtime/reflection/value.h"
