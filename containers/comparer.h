#pragma once
// Orderings and callbacks of the list containers. A comparer answers below 0, 0 or above 0 for x before, equal
// to or after y. A null comparer means the element type's default ordering (operator<).

#include <concepts>
#include <cstdint>
#include <functional>
#include <utility>

#include "containers/throw_helper.h"

namespace Net::System {

template <class T>
class IComparer {
public:
    virtual ~IComparer() = default;
    virtual int32_t Compare(const T& x, const T& y) const = 0;
};

template <class T>
using Comparison = std::function<int32_t(const T&, const T&)>;
template <class T>
using Predicate = std::function<bool(const T&)>;
template <class T>
using Action = std::function<void(const T&)>;
template <class TInput, class TOutput>
using Converter = std::function<TOutput(const TInput&)>;

// Wraps a comparison function as a comparer.
template <class T>
class FunctorComparer final : public IComparer<T> {
public:
    explicit FunctorComparer(Comparison<T> comparison) : comparison(std::move(comparison)) {}
    int32_t Compare(const T& x, const T& y) const override { return comparison(x, y); }

private:
    const Comparison<T> comparison;
};

namespace detail {

// The ordering of a sort or search: the comparer, or T's operator< when it is null. A T without operator< and no
// comparer is an argument error ("Argument_ImplementIComparable") at the first comparison.
template <class T>
class Ordering {
public:
    explicit Ordering(const IComparer<T>* comparer) : m_comparer(comparer) {}

    int32_t Compare(const T& x, const T& y) const {
        if (m_comparer != nullptr) return m_comparer->Compare(x, y);
        if constexpr (std::totally_ordered<T>) {
            if (x < y) return -1;
            if (y < x) return 1;
            return 0;
        } else {
            ThrowHelper::ThrowArgumentException(ExceptionResource::Argument_ImplementIComparable);
        }
    }

    bool Less(const T& x, const T& y) const { return Compare(x, y) < 0; }

private:
    const IComparer<T>* m_comparer;
};

}  // namespace detail
}  // namespace Net::System
