#pragma once
// The retained UI's smallest widgets: a picture asset, an image that shows one, and a toggle with its on state and
// value-changed event. Headless: nothing is drawn.

#include <string>

#include "engine/component.h"
#include "engine/event.h"
#include "engine/object.h"

namespace Engine {

class Sprite : public Asset {
public:
    explicit Sprite(std::string spriteName = {}) : Asset(std::move(spriteName)) {}
};

class Image : public ComponentT<Image> {
public:
    static constexpr const char* kTypeName = "Image";
    Ref<Sprite> sprite;
};

class Toggle : public ComponentT<Toggle> {
public:
    static constexpr const char* kTypeName = "Toggle";
    bool isOn = false;
    Event<bool> onValueChanged;

    // Sets the state; raises onValueChanged with it when it changed.
    void SetIsOn(bool on) {
        if (isOn == on) return;
        isOn = on;
        onValueChanged.Invoke(on);
    }
};

}  // namespace Engine
