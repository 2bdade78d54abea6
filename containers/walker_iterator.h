#pragma once
// Range-for over the containers' walkers. A walker has `bool MoveNext()` and `Current()`; WalkerIterator owns one
// and presents it as a single-pass input iterator, ended by WalkerSentinel. `Current()` is the walker's cached
// copy, so dereferencing never reaches into the container's storage.

#include <cstddef>
#include <iterator>
#include <type_traits>
#include <utility>

namespace Net::System {

struct WalkerSentinel {};

template <class Walker>
class WalkerIterator {
public:
    using iterator_concept = std::input_iterator_tag;
    using difference_type = std::ptrdiff_t;
    using value_type = std::remove_cvref_t<decltype(std::declval<const Walker&>().Current())>;

    WalkerIterator() = default;
    explicit WalkerIterator(Walker walker) : walker_(std::move(walker)) { done_ = !walker_.MoveNext(); }

    decltype(auto) operator*() const { return walker_.Current(); }
    WalkerIterator& operator++() {
        done_ = !walker_.MoveNext();
        return *this;
    }
    void operator++(int) { ++*this; }

    friend bool operator==(const WalkerIterator& it, WalkerSentinel) { return it.done_; }

private:
    Walker walker_{};
    bool done_ = true;
};

}  // namespace Net::System
