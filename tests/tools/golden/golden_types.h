#pragma once
// The small type set of the generator's golden files (module "GoldenSet", sortingOrder 3).

#include <cstdint>

#include "runtime/reflection/reflection.h"
#include "serialization/model/vector3.h"

namespace Golden {

struct Point {
    int32_t x = 0;
    Net::String label;
};

class Box : public Net::Object {
public:
    Point corner;
    Net::List<int32_t> ids;
    Net::Dictionary<Net::String, Net::Vector3> marks;
};

}  // namespace Golden
