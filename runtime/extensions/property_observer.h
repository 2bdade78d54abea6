#pragma once
// Observable values. PropertyObserver<T> holds a value and calls its callback when a different value is set;
// PropertyObserverAuto<T> has the same surface and keeps its state in an inner PropertyObserver<T>.
//
//   Net::Common::PropertyObserver<int32_t> hp(100, [](const int32_t& v) { ShowHp(v); });
//   hp.SetValue(100);         // equal: no call
//   hp.SetValue(80);          // ShowHp(80)
//   hp.SetValue(70, false);   // stored silently
//
// Values are compared by their own equality: Equals(const T&) when T has it, else operator==; floating-point NaN
// equals NaN; Net::Ref<U> values are equal when they are the same object or both null, or else when the objects
// compare equal. Clones share the callback object. Nothing here takes a lock.

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "containers/exception.h"
#include "runtime/reflection/object.h"
#include "runtime/reflection/value.h"

namespace Net::Common {

namespace detail {

template <class T>
bool ObservedEquals(const T& a, const T& b) {
    if constexpr (Reflection::detail::IsSharedPtr<T>::value) {
        if (a == b) return true;
        if (!a || !b) return false;
        using U = typename Reflection::detail::IsSharedPtr<T>::Element;
        if constexpr (std::is_base_of_v<Object, U>) {
            return a->Equals(*b);
        } else if constexpr (requires { *a == *b; }) {
            return static_cast<bool>(*a == *b);
        } else {
            return false;
        }
    } else if constexpr (std::is_floating_point_v<T>) {
        return a == b || (a != a && b != b);
    } else if constexpr (requires {
                             { a.Equals(b) } -> std::convertible_to<bool>;
                         }) {
        return static_cast<bool>(a.Equals(b));
    } else {
        static_assert(
            requires { a == b; }, "an observed value needs Equals(const T&) or operator==");
        return static_cast<bool>(a == b);
    }
}

// The value's own text; empty for a null value.
template <class T>
std::string ObservedText(const T& v) {
    if constexpr (Reflection::detail::IsSharedPtr<T>::value) {
        if (!v) return std::string();
        if constexpr (requires {
                          { v->ToString() } -> std::convertible_to<std::string>;
                      })
            return v->ToString();
        return std::string();
    } else if constexpr (Reflection::detail::ScalarValue<T> || Reflection::detail::TextValue<T>) {
        return Value::From(v).ToString();
    } else if constexpr (requires {
                             { v.ToString() } -> std::convertible_to<std::string>;
                         }) {
        return v.ToString();
    } else if constexpr (fmt::is_formattable<T>::value) {
        return fmt::format("{0}", v);
    } else {
        return std::string();
    }
}

}  // namespace detail

template <class T>
class IPropertyObserver {
public:
    // The callback object; clones share it.
    using Callback = std::shared_ptr<const std::function<void(const T&)>>;

    virtual ~IPropertyObserver() = default;

    virtual T Value() const = 0;
    virtual const Callback& OnValueChanged() const = 0;
    virtual void SetOnValueChanged(Callback callback) = 0;
    virtual T GetValue() const = 0;
    virtual void SetValue(T value, bool isNotify = true) = 0;
    // A copy with the same value and the same callback object.
    virtual std::shared_ptr<IPropertyObserver<T>> Clone() const = 0;

    void SetOnValueChanged(std::function<void(const T&)> callback) {
        SetOnValueChanged(callback ? std::make_shared<const std::function<void(const T&)>>(std::move(callback))
                                   : Callback());
    }
};

template <class T>
class PropertyObserver : public Object, public IPropertyObserver<T> {
public:
    using Callback = typename IPropertyObserver<T>::Callback;
    using IPropertyObserver<T>::SetOnValueChanged;

    PropertyObserver() : value_() {}
    // Also the conversion from T: an observer without a callback.
    PropertyObserver(T value) : value_(std::move(value)) {}
    PropertyObserver(T value, std::function<void(const T&)> onValueChanged) : value_(std::move(value)) {
        SetOnValueChanged(std::move(onValueChanged));
    }
    PropertyObserver(T value, Callback onValueChanged)
        : value_(std::move(value)), on_value_changed_(std::move(onValueChanged)) {}

    T Value() const override { return GetValue(); }
    const Callback& OnValueChanged() const override { return on_value_changed_; }
    void SetOnValueChanged(Callback callback) override { on_value_changed_ = std::move(callback); }
    T GetValue() const override { return value_; }
    // An equal value changes nothing and calls nothing; a different one is stored, and then the callback runs
    // with it when isNotify is true.
    void SetValue(T value, bool isNotify = true) override {
        if (detail::ObservedEquals(value_, value)) return;
        value_ = std::move(value);
        if (isNotify && on_value_changed_ && *on_value_changed_) (*on_value_changed_)(value_);
    }
    std::shared_ptr<IPropertyObserver<T>> Clone() const override {
        return std::make_shared<PropertyObserver<T>>(value_, on_value_changed_);
    }

    operator T() const { return Value(); }

    // Equal to another PropertyObserver<T> holding an equal value; a null value equals only a null value.
    bool Equals(const Object& other) const override {
        auto* o = dynamic_cast<const PropertyObserver<T>*>(&other);
        return o != nullptr && Equals(*o);
    }
    bool Equals(const PropertyObserver<T>& other) const { return detail::ObservedEquals(GetValue(), other.GetValue()); }
    // The hash is the object's identity (Object::GetHashCode), not the value's.
    std::string ToString() const override { return detail::ObservedText(GetValue()); }

private:
    T value_;
    Callback on_value_changed_;
};

template <class T>
class PropertyObserverAuto : public Object, public IPropertyObserver<T> {
public:
    using Callback = typename IPropertyObserver<T>::Callback;
    using IPropertyObserver<T>::SetOnValueChanged;

    // Leaves the inner observer unset, for Clone; any use before it is set is null-reference.
    PropertyObserverAuto() = default;
    explicit PropertyObserverAuto(std::function<void(const T&)> onValueChanged)
        : binding_(std::make_shared<PropertyObserver<T>>(T(), std::move(onValueChanged))) {}
    PropertyObserverAuto(T value, std::function<void(const T&)> onValueChanged)
        : binding_(std::make_shared<PropertyObserver<T>>(std::move(value), std::move(onValueChanged))) {}
    // The conversion from T: an observer without a callback.
    PropertyObserverAuto(T value) : binding_(std::make_shared<PropertyObserver<T>>(std::move(value))) {}

    T Value() const override { return GetValue(); }
    const Callback& OnValueChanged() const override { return Binding().OnValueChanged(); }
    void SetOnValueChanged(Callback callback) override { Binding().SetOnValueChanged(std::move(callback)); }
    T GetValue() const override { return Binding().GetValue(); }
    void SetValue(T value, bool isNotify = true) override { Binding().SetValue(std::move(value), isNotify); }
    // A new observer whose inner observer is a clone of this one's.
    std::shared_ptr<IPropertyObserver<T>> Clone() const override {
        auto copy = std::make_shared<PropertyObserverAuto<T>>();
        copy->binding_ = Binding().Clone();
        return copy;
    }

    operator T() const { return Value(); }

    bool Equals(const Object& other) const override {
        auto* o = dynamic_cast<const PropertyObserverAuto<T>*>(&other);
        return o != nullptr && detail::ObservedEquals(GetValue(), o->GetValue());
    }
    std::string ToString() const override { return detail::ObservedText(GetValue()); }

    // The inner observer, always a PropertyObserver<T> once set.
    const std::shared_ptr<IPropertyObserver<T>>& binding() const { return binding_; }

private:
    IPropertyObserver<T>& Binding() const {
        if (!binding_) throw NullReferenceException("Object reference not set to an instance of an object.");
        return *binding_;
    }
    std::shared_ptr<IPropertyObserver<T>> binding_;
};

}  // namespace Net::Common
