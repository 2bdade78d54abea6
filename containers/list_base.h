/*
 * Implements list operations once as a base that casts itself to the derived list and works
 * directly on the first `_size` positions of `_items`. Public methods generally take the guard
 * from LockStorage(), test their arguments and then scan, copy or rearrange the storage in place.
 * Because they call one another while still holding that guard, it must allow the same thread to
 * lock again. The protected helpers take no guard, so a derived method must hold it before calling
 * them. ReadOnlyList sits on top as a pointer that passes reads on to a list.
 */
#pragma once
// The members that FastList, FastListSafe and ListSafe share: capacity, searches, sorts, reversal, range reads
// and copies. The derived list supplies `_items` (a vector whose size() is the capacity), `_size`, LockStorage()
// (its lock guard, or none) and OnReordered() (its modification stamp, or nothing).

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "containers/comparer.h"
#include "containers/container_detail.h"
#include "containers/exception.h"
#include "containers/throw_helper.h"
#include "containers/walker_iterator.h"

namespace Net::System {

// Declared early because AsReadOnly() in the base names it; the definition follows the base and is
// needed only once AsReadOnly() is instantiated.
template <class List>
class ReadOnlyList;

namespace detail {

// Marked noreturn so that checks such as At() can call it and carry on without a return path of
// their own.
[[noreturn]] inline void ThrowIndexOutOfRange() {
    throw IndexOutOfRangeException("Index was outside the bounds of the array.");
}
[[noreturn]] inline void ThrowOverflow() {
    throw OverflowException("Arithmetic operation resulted in an overflow.");
}

// Sorts items[first, first + count) by ordering. The comparer only ever sees elements in place (it sorts
// positions, then moves the elements once), so a comparer that throws leaves every item in the list, and an
// inconsistent one cannot make the sort read outside the range.
template <class T>
void SortRange(std::vector<T>& items, int32_t first, int32_t count, const Ordering<T>& ordering) {
    // Zero or one item is already in order, so the comparer is not called and nothing is
    // allocated.
    if (count < 2) return;
    std::vector<int32_t> order(static_cast<size_t>(count));
    // The entries are absolute positions in items, not offsets into the range. Sorting three items
    // from first = 2 starts with 2, 3, 4.
    for (int32_t i = 0; i < count; ++i)
        order[static_cast<size_t>(i)] = first + i;
    std::vector<int32_t> buffer(order.size());
    auto less = [&](int32_t a, int32_t b) {
        return ordering.Less(items[static_cast<size_t>(a)], items[static_cast<size_t>(b)]);
    };
    // Bottom-up merge sort over positions.
    for (size_t width = 1; width < order.size(); width *= 2) {
        // Merges neighbouring runs of width entries. Both bounds are clamped, so a short or lone
        // last run is still copied to the buffer. With 5 entries and width 2, the last run has lo
        // = 4 and mid = hi = 5, and its single entry passes through unchanged.
        for (size_t lo = 0; lo < order.size(); lo += 2 * width) {
            size_t mid = std::min(lo + width, order.size());
            size_t hi = std::min(lo + 2 * width, order.size());
            size_t i = lo, j = mid, k = lo;
            // The right entry wins only when it is strictly less, so on a tie the left one goes
            // first and equal items keep their relative order. The loop bounds depend on the
            // indices alone, whatever the comparer answers.
            while (i < mid && j < hi)
                buffer[k++] = less(order[j], order[i]) ? order[j++] : order[i++];
            while (i < mid)
                buffer[k++] = order[i++];
            while (j < hi)
                buffer[k++] = order[j++];
        }
        // After each pass the merged runs are in buffer; swapping makes them the input of the next
        // pass without copying.
        order.swap(buffer);
    }
    // The comparer is finished at this point. The items go through a separate vector because
    // writing them straight back would overwrite values that later positions in order still refer
    // to.
    std::vector<T> sorted;
    sorted.reserve(order.size());
    for (int32_t position : order)
        sorted.push_back(std::move(items[static_cast<size_t>(position)]));
    std::move(sorted.begin(), sorted.end(), items.begin() + first);
}

// Derived must inherit from ListBase<Derived, T>, since self() relies on that cast. T must be
// default constructible where storage is resized or cleared, because spare positions hold real T
// objects; equality is required only by the methods that say so.
template <class Derived, class T>
class ListBase {
public:
    // The largest capacity that growth by doubling hands out.
    static constexpr int32_t MaxArrayLength = 2146435071;

    template <class T1>
    using FunctorComparer = Net::System::FunctorComparer<T1>;

    // The vector's own size is the capacity and `_size` is the number of items, so `_items.size()`
    // must not be taken for Count.
    int32_t Capacity() const {
        auto guard = self().LockStorage();
        return static_cast<int32_t>(self()._items.size());
    }

    // Below Count: argument-out-of-range "value"; 0 releases the storage.
    void SetCapacity(int32_t value) {
        auto guard = self().LockStorage();
        SetCapacityLocked(value);
    }

    // The backing storage itself; its size() is the capacity. Unguarded: a Safe list's caller holds SyncRoot().
    std::vector<T>& Items() noexcept { return self()._items; }
    const std::vector<T>& Items() const noexcept { return self()._items; }

    // Replaces the backing storage with items itself (no copy). It must hold at least Count positions.
    void SetItems(std::vector<T> items) {
        // Declared before the guard so that it is destroyed after it. The old elements'
        // destructors therefore run once the lock is released.
        std::vector<T> old;
        auto guard = self().LockStorage();
        // Count does not change, so the first Count positions of the new storage become the list's
        // items and must exist. A failed test leaves the list as it was.
        if (static_cast<int64_t>(items.size()) < Size()) {
            ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::value,
                                                          ExceptionResource::ArgumentOutOfRange_SmallCapacity);
        }
        old.swap(self()._items);
        self()._items = std::move(items);
    }

    // Sets the capacity to Count when Count is below 90 % of it, truncated.
    void TrimExcess() {
        auto guard = self().LockStorage();
        // With capacity 16 the product 14.4 becomes 14: a Count of 13 trims and a Count of 14 does
        // not. An empty list with capacity 4 has threshold 3 and gives up its storage.
        auto threshold = static_cast<int32_t>(static_cast<double>(self()._items.size()) * 0.9);
        if (Size() < threshold) SetCapacityLocked(Size());
    }

    // Being a template member, this compiles only where it is called, so a derived list without
    // `_syncRoot` can still use the base.
    std::recursive_mutex& SyncRoot() const { return self()._syncRoot.Get(); }

    // Null for a negative argument; the n = min(count, Count - index) items from index; overflow when index is
    // beyond Count.
    std::optional<std::vector<T>> GetRange(int32_t index, int32_t count) const {
        auto guard = self().LockStorage();
        if (index < 0 || count < 0) return std::nullopt;
        // With Count 5, index 3 and count 10 give n = 2; index 5 gives 0 and an empty vector;
        // index 6 gives -1, which is the overflow case.
        int32_t n = std::min(count, Size() - index);
        if (n < 0) ThrowOverflow();
        return std::vector<T>(self()._items.begin() + index, self()._items.begin() + index + n);
    }

    std::vector<T> ToArray() const {
        auto guard = self().LockStorage();
        return std::vector<T>(self()._items.begin(), self()._items.begin() + Size());
    }

    void CopyTo(std::span<T> array) { CopyTo(array, 0); }

    void CopyTo(std::span<T> array, int32_t arrayIndex) {
        auto guard = self().LockStorage();
        CopyOut(0, array, arrayIndex, Size());
    }

    void CopyTo(int32_t index, std::span<T> array, int32_t arrayIndex, int32_t count) {
        auto guard = self().LockStorage();
        // Tests only the upper end of the source range. A negative index or count gets past it and
        // is rejected in CopyOut, which relies on this test because it does not compare index +
        // count with Count itself.
        if (Size() - index < count) ThrowHelper::ThrowArgumentException(ExceptionResource::Argument_InvalidOffLen);
        CopyOut(index, array, arrayIndex, count);
    }

    // The constraint sits on the method and not on the class, so a list of items without
    // operator== can still be used for everything else.
    bool Contains(const T& item) const requires std::equality_comparable<T> {
        auto guard = self().LockStorage();
        return Search(item, 0, Size()) != -1;
    }

    int32_t IndexOf(const T& item) const requires std::equality_comparable<T> {
        auto guard = self().LockStorage();
        return Search(item, 0, Size());
    }

    // An index equal to Count is accepted and finds nothing, giving -1. A negative index is
    // rejected later, in Search.
    int32_t IndexOf(const T& item, int32_t index) const requires std::equality_comparable<T> {
        auto guard = self().LockStorage();
        if (index > Size()) {
            ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::index,
                                                          ExceptionResource::ArgumentOutOfRange_Index);
        }
        return Search(item, index, Size() - index);
    }

    // The end test subtracts count instead of adding it to index, which could overflow. With Count
    // 5 and index 3, a count of 2 passes (3 > 3 is false) and a count of 3 fails (3 > 2).
    int32_t IndexOf(const T& item, int32_t index, int32_t count) const requires std::equality_comparable<T> {
        auto guard = self().LockStorage();
        if (index > Size()) {
            ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::index,
                                                          ExceptionResource::ArgumentOutOfRange_Index);
        }
        if (count < 0 || index > Size() - count) {
            ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::count,
                                                          ExceptionResource::ArgumentOutOfRange_Count);
        }
        return Search(item, index, count);
    }

    int32_t LastIndexOf(const T& item) const requires std::equality_comparable<T> {
        auto guard = self().LockStorage();
        if (Size() == 0) return -1;
        return LastIndexOf(item, Size() - 1, Size());
    }

    // Searches backwards from index to the front, which is index + 1 items. On an empty list index
    // 0 is already out of range here, while -1 passes and returns -1.
    int32_t LastIndexOf(const T& item, int32_t index) const requires std::equality_comparable<T> {
        auto guard = self().LockStorage();
        if (index >= Size()) {
            ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::index,
                                                          ExceptionResource::ArgumentOutOfRange_Index);
        }
        return LastIndexOf(item, index, index + 1);
    }

    // Looks at count items going down from index: index 3 with count 2 reads positions 3 and 2. An
    // empty list returns -1 whatever index and count are, which is why the sign tests are skipped
    // for size 0.
    int32_t LastIndexOf(const T& item, int32_t index, int32_t count) const requires std::equality_comparable<T> {
        auto guard = self().LockStorage();
        int32_t size = Size();
        if (size != 0 && index < 0) {
            ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::index,
                                                          ExceptionResource::ArgumentOutOfRange_NeedNonNegNum);
        }
        if (size != 0 && count < 0) {
            ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::count,
                                                          ExceptionResource::ArgumentOutOfRange_NeedNonNegNum);
        }
        if (size == 0) return -1;
        if (index >= size) {
            ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::index,
                                                          ExceptionResource::ArgumentOutOfRange_BiggerThanCollection);
        }
        if (count > index + 1) {
            ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::count,
                                                          ExceptionResource::ArgumentOutOfRange_BiggerThanCollection);
        }
        for (int32_t i = index; i > index - count; --i) {
            if (self()._items[static_cast<size_t>(i)] == item) return i;
        }
        return -1;
    }

    // The searches' callbacks see the items in place: they must not change the list.
    T Find(const Predicate<T>& match) const {
        auto guard = self().LockStorage();
        CheckMatch(match);
        for (int32_t i = 0; i < Size(); ++i) {
            // The item is copied into the result while the guard is still held, so the caller does
            // not receive a reference into the storage.
            if (match(self()._items[static_cast<size_t>(i)])) return self()._items[static_cast<size_t>(i)];
        }
        // A default value also means "not found", so it cannot be told apart from a stored item
        // that equals T{}. FindIndex or Exists makes that distinction.
        return T{};
    }

    T FindLast(const Predicate<T>& match) const {
        auto guard = self().LockStorage();
        CheckMatch(match);
        for (int32_t i = Size() - 1; i >= 0; --i) {
            if (match(self()._items[static_cast<size_t>(i)])) return self()._items[static_cast<size_t>(i)];
        }
        return T{};
    }

    std::vector<T> FindAll(const Predicate<T>& match) const {
        auto guard = self().LockStorage();
        CheckMatch(match);
        std::vector<T> found;
        for (int32_t i = 0; i < Size(); ++i) {
            if (match(self()._items[static_cast<size_t>(i)])) found.push_back(self()._items[static_cast<size_t>(i)]);
        }
        return found;
    }

    bool Exists(const Predicate<T>& match) const { return FindIndex(match) != -1; }

    bool TrueForAll(const Predicate<T>& match) const {
        auto guard = self().LockStorage();
        CheckMatch(match);
        for (int32_t i = 0; i < Size(); ++i) {
            if (!match(self()._items[static_cast<size_t>(i)])) return false;
        }
        // Holds for an empty list as well, since no item fails the test.
        return true;
    }

    int32_t FindIndex(const Predicate<T>& match) const {
        auto guard = self().LockStorage();
        return FindIndex(0, Size(), match);
    }

    int32_t FindIndex(int32_t startIndex, const Predicate<T>& match) const {
        auto guard = self().LockStorage();
        // A startIndex beyond Count makes this count negative, but the callee tests startIndex
        // first, so the error names startIndex and not count.
        return FindIndex(startIndex, Size() - startIndex, match);
    }

    int32_t FindIndex(int32_t startIndex, int32_t count, const Predicate<T>& match) const {
        auto guard = self().LockStorage();
        if (startIndex > Size()) {
            ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::startIndex,
                                                          ExceptionResource::ArgumentOutOfRange_Index);
        }
        if (count < 0 || startIndex > Size() - count) {
            ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::count,
                                                          ExceptionResource::ArgumentOutOfRange_Count);
        }
        CheckMatch(match);
        for (int32_t i = startIndex; i < startIndex + count; ++i) {
            // Reads through At() because a negative startIndex can pass the tests above. With
            // Count 5 and startIndex -1 the short form passes count 6, and the first read raises
            // index-out-of-range.
            if (match(At(i))) return i;
        }
        return -1;
    }

    int32_t FindLastIndex(const Predicate<T>& match) const {
        auto guard = self().LockStorage();
        // On an empty list this passes startIndex -1 and count 0, the pair that the full form
        // accepts for an empty list, and the result is -1.
        return FindLastIndex(Size() - 1, Size(), match);
    }

    int32_t FindLastIndex(int32_t startIndex, const Predicate<T>& match) const {
        // Takes no guard because it reads no list state; the full form locks before it looks at
        // Count.
        return FindLastIndex(startIndex, startIndex + 1, match);
    }

    int32_t FindLastIndex(int32_t startIndex, int32_t count, const Predicate<T>& match) const {
        auto guard = self().LockStorage();
        CheckMatch(match);
        if (Size() == 0) {
            if (startIndex != -1) {
                ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::startIndex,
                                                              ExceptionResource::ArgumentOutOfRange_Index);
            }
        } else if (startIndex >= Size()) {
            ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::startIndex,
                                                          ExceptionResource::ArgumentOutOfRange_Index);
        }
        // The lowest position visited is startIndex - count + 1 and must not be negative. For
        // startIndex 2, a count of 3 reaches position 0 and is allowed, while a count of 4 is
        // rejected.
        if (count < 0 || startIndex - count + 1 < 0) {
            ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::count,
                                                          ExceptionResource::ArgumentOutOfRange_Count);
        }
        for (int32_t i = startIndex; i > startIndex - count; --i) {
            if (match(At(i))) return i;
        }
        return -1;
    }

    // The position of a match, or the bitwise complement of the position where item would be inserted. A null
    // comparer means T's operator<.
    int32_t BinarySearch(int32_t index, int32_t count, const T& item, const IComparer<T>* comparer) const {
        // The range must already be sorted by the same ordering, which is not tested. When several
        // items are equal to the one sought, whichever the halving meets first is returned.
        auto guard = self().LockStorage();
        CheckRange(index, count);
        Ordering<T> ordering(comparer);
        int32_t lo = index;
        int32_t hi = index + count - 1;
        while (lo <= hi) {
            // Halving the distance avoids the overflow that lo + hi could cause with large
            // positions.
            int32_t mid = lo + (hi - lo) / 2;
            int32_t c = ordering.Compare(self()._items[static_cast<size_t>(mid)], item);
            if (c == 0) return mid;
            if (c < 0) {
                lo = mid + 1;
            } else {
                hi = mid - 1;
            }
        }
        // For 10, 20, 30 and item 25: mid 1 is smaller, so lo = 2; mid 2 is larger, so hi = 1; the
        // result is ~2 = -3. Complementing it again gives insertion position 2. The result is
        // negative for every miss, even at position 0, where it is -1.
        return ~lo;
    }

    // The short forms read Count inside the lock, so a concurrent removal cannot fail the range test.
    int32_t BinarySearch(const T& item) const { return BinarySearch(item, nullptr); }
    int32_t BinarySearch(const T& item, const IComparer<T>* comparer) const {
        auto guard = self().LockStorage();
        return BinarySearch(0, Size(), item, comparer);
    }

    // Any order of equal items may result.
    void Sort(int32_t index, int32_t count, const IComparer<T>* comparer) {
        auto guard = self().LockStorage();
        CheckRange(index, count);
        SortRange(self()._items, index, count, Ordering<T>(comparer));
        // Reached only when the sort has finished. A comparer that throws skips it, which is
        // consistent because no item has moved by then. A range of fewer than two items still
        // reports a reordering.
        self().OnReordered();
    }
    // The cast names the IComparer overload outright instead of leaving a bare nullptr to overload
    // resolution.
    void Sort() { Sort(static_cast<const IComparer<T>*>(nullptr)); }
    void Sort(const IComparer<T>* comparer) {
        auto guard = self().LockStorage();
        Sort(0, Size(), comparer);
    }

    // An empty comparison is argument-null "match". Does not count as a change of a stamped list.
    void Sort(const Comparison<T>& comparison) {
        auto guard = self().LockStorage();
        // Tested before the size, so an empty comparison is rejected even when the list has
        // nothing to sort.
        if (!comparison) ThrowHelper::ThrowArgumentNullException(ExceptionArgument::match);
        if (Size() > 0) {
            FunctorComparer<T> comparer(comparison);
            SortRange(self()._items, 0, Size(), Ordering<T>(&comparer));
        }
    }

    void Reverse(int32_t index, int32_t count) {
        auto guard = self().LockStorage();
        CheckRange(index, count);
        std::reverse(self()._items.begin() + index, self()._items.begin() + index + count);
        self().OnReordered();
    }
    void Reverse() {
        auto guard = self().LockStorage();
        // Count is read under the guard held here, and the nested call locks again, so the range
        // cannot go stale in between.
        Reverse(0, Size());
    }

    // A view that forwards to this list.
    ReadOnlyList<Derived> AsReadOnly() { return ReadOnlyList<Derived>(&self()); }

protected:
    ListBase() = default;

    // Valid only because Derived inherits from this class; the protected constructor keeps the
    // base from being created as a standalone object by outside code.
    Derived& self() noexcept { return static_cast<Derived&>(*this); }
    const Derived& self() const noexcept { return static_cast<const Derived&>(*this); }
    // Reads `_size` without locking, so the calling method must already hold the guard.
    int32_t Size() const noexcept { return self()._size; }

    // A read at a position outside the storage is an index-out-of-range error.
    const T& At(int32_t index) const {
        // Compares with the capacity, not with Count: a spare position beyond the last item is
        // readable here, so a caller that needs Count as the limit must test it separately.
        if (index < 0 || static_cast<size_t>(index) >= self()._items.size()) ThrowIndexOutOfRange();
        return self()._items[static_cast<size_t>(index)];
    }

    static void CheckMatch(const Predicate<T>& match) {
        if (!match) ThrowHelper::ThrowArgumentNullException(ExceptionArgument::match);
    }

    // The tests of BinarySearch, Sort and Reverse, in this order.
    void CheckRange(int32_t index, int32_t count) const {
        if (index < 0) {
            ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::index,
                                                          ExceptionResource::ArgumentOutOfRange_NeedNonNegNum);
        }
        if (count < 0) {
            ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::count,
                                                          ExceptionResource::ArgumentOutOfRange_NeedNonNegNum);
        }
        // Subtracting keeps index + count from overflowing. An index equal to Count is accepted
        // with count 0, the empty range at the end.
        if (Size() - index < count) ThrowHelper::ThrowArgumentException(ExceptionResource::Argument_InvalidOffLen);
    }

    // First position in [index, index + count) equal to item, or -1.
    int32_t Search(const T& item, int32_t index, int32_t count) const {
        if (index < 0) ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::index);
        for (int32_t i = index; i < index + count; ++i) {
            if (self()._items[static_cast<size_t>(i)] == item) return i;
        }
        return -1;
    }

    // The block copy's own checks: negative positions, then room.
    void CopyOut(int32_t index, std::span<T> array, int32_t arrayIndex, int32_t count) const {
        if (index < 0) ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::index);
        if (arrayIndex < 0) {
            ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::arrayIndex,
                                                          ExceptionResource::ArgumentOutOfRange_NeedNonNegNum);
        }
        if (count < 0) ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::count);
        // Calculated in 64 bits, so a span longer than an int32_t can express is measured
        // correctly. An arrayIndex past the end makes the left side negative, which fails even
        // when count is 0.
        if (static_cast<int64_t>(array.size()) - arrayIndex < count) {
            ThrowHelper::ThrowArgumentException(ExceptionResource::Arg_ArrayPlusOffTooSmall);
        }
        std::copy(self()._items.begin() + index, self()._items.begin() + index + count, array.begin() + arrayIndex);
    }

    // Gives the storage exactly value positions. The caller holds the guard, and references to
    // elements taken before the call no longer point into the list afterwards.
    void SetCapacityLocked(int32_t value) {
        if (value < Size()) {
            ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::value,
                                                          ExceptionResource::ArgumentOutOfRange_SmallCapacity);
        }
        std::vector<T>& items = self()._items;
        if (static_cast<size_t>(value) == items.size()) return;
        std::vector<T> resized;
        if (value > 0) {
            // The new storage is allocated and filled with default items before any item moves, so
            // a failed allocation leaves the list untouched.
            resized.resize(static_cast<size_t>(value));
            std::move(items.begin(), items.begin() + Size(), resized.begin());
        }
        // Swapping hands the old storage to the local vector, which frees it on return. For value
        // 0 the list receives an empty vector without storage.
        items.swap(resized);
    }

    // Grows 0 -> 4 -> doubling, capped at MaxArrayLength, and at least to min.
    void EnsureCapacity(int32_t min) {
        int64_t length = static_cast<int64_t>(self()._items.size());
        if (length >= min) return;
        // Done in 64 bits because doubling a large capacity would overflow int32_t. Capacity 4
        // with min 5 grows to 8; with min 20 doubling is not enough and it grows to exactly 20.
        int64_t grown = length == 0 ? 4 : 2 * length;
        if (grown > MaxArrayLength) grown = MaxArrayLength;
        // Comes after the cap, so an explicit need above MaxArrayLength is still passed on.
        if (grown < min) grown = min;
        SetCapacityLocked(static_cast<int32_t>(grown));
    }

    // Resets positions [first, last), whose values were moved away, to T{}.
    void ClearRange(int32_t first, int32_t last) {
        std::vector<T>& items = self()._items;
        // These positions stay allocated as spare capacity, so no destructor runs for them.
        // Assigning T{} drops whatever a moved-from or leftover value may still hold, such as a
        // shared reference.
        for (int32_t i = first; i < last; ++i)
            items[static_cast<size_t>(i)] = T{};
    }

    // Removes every item for which match holds, keeping the order of the rest; match is called once per item, in
    // order. A match that throws leaves the items it has not yet accepted in the list.
    int32_t RemoveAllLocked(const Predicate<T>& match, Graveyard<T>& dead) {
        CheckMatch(match);
        std::vector<T>& items = self()._items;
        const int32_t size = Size();
        int32_t freeIndex = 0;
        // Skips the leading items that stay, without moving them. A match that throws here needs
        // no repair, because nothing has changed yet.
        while (freeIndex < size && !match(items[static_cast<size_t>(freeIndex)]))
            ++freeIndex;
        if (freeIndex >= size) return 0;
        int32_t current = freeIndex;
        try {
            // Removed items go to the caller's dead collection. The increment happens before Take
            // runs, so the catch block will not put this item back.
            dead.Take(items[static_cast<size_t>(current++)]);
            for (; current < size; ++current) {
                if (match(items[static_cast<size_t>(current)])) {
                    dead.Take(items[static_cast<size_t>(current)]);
                } else {
                    // freeIndex is always behind current here, so no item is moved onto itself.
                    // Removing the even values from 1, 2, 3, 4, 5 moves 3 to position 1 and 5 to
                    // position 2; positions 3 and 4 are then cleared, Count becomes 3 and the
                    // result is 2.
                    items[static_cast<size_t>(freeIndex++)] = std::move(items[static_cast<size_t>(current)]);
                }
            }
        } catch (...) {
            // Closes the gap before the exception goes on. current is still at the item being
            // examined when match threw, so that item and all after it are kept, and `_size` again
            // matches the contents.
            for (; current < size; ++current) {
                items[static_cast<size_t>(freeIndex++)] = std::move(items[static_cast<size_t>(current)]);
            }
            ClearRange(freeIndex, size);
            self()._size = freeIndex;
            throw;
        }
        ClearRange(freeIndex, size);
        self()._size = freeIndex;
        return size - freeIndex;
    }

    // Removes [index, index + count) (inside the items), keeping the order of the rest.
    void RemoveBlockLocked(int32_t index, int32_t count, Graveyard<T>& dead) {
        std::vector<T>& items = self()._items;
        const int32_t size = Size();
        // Must come before the shift, which overwrites these positions. Neither this helper nor
        // the other removal helpers call OnReordered().
        dead.Take(items, static_cast<size_t>(index), static_cast<size_t>(index + count));
        std::move(items.begin() + index + count, items.begin() + size, items.begin() + index);
        ClearRange(size - count, size);
        self()._size = size - count;
    }

    // Cuts [index, index + n) (inside the items) out and returns it, keeping the order of the rest.
    std::vector<T> TakeBlockLocked(int32_t index, int32_t n) {
        std::vector<T>& items = self()._items;
        const int32_t size = Size();
        // Moves the block out before the tail slides over it. Cutting n = 2 at index 1 from a, b,
        // c, d, e returns b, c, moves d, e to positions 1 and 2, clears positions 3 and 4 and
        // leaves Count at 3.
        std::vector<T> block(std::make_move_iterator(items.begin() + index),
                             std::make_move_iterator(items.begin() + index + n));
        std::move(items.begin() + index + n, items.begin() + size, items.begin() + index);
        ClearRange(size - n, size);
        self()._size = size - n;
        return block;
    }

    // Inserts n items of a counted collection at index (0 <= index <= Count, n > 0), the list itself included.
    template <class R>
    void InsertCounted(int32_t index, R& collection, int32_t n) {
        std::vector<T>& items = self()._items;
        int32_t size = Size();
        if constexpr (std::is_same_v<std::remove_cvref_t<R>, Derived>) {
            // The list is recognised by address, because iterating over it while its own storage
            // shifts would read moved items. In this branch n must equal Count, since the two
            // copies below fill exactly that many positions.
            if (&collection == &self()) {
                EnsureCapacity(size + n);
                // Works from the back because source and target overlap. The iterators are taken
                // after EnsureCapacity, which may have replaced the storage.
                std::move_backward(items.begin() + index, items.begin() + size, items.begin() + size + n);
                // The items before index, then the moved tail (now at index + n), fill the gap.
                std::copy(items.begin(), items.begin() + index, items.begin() + index);
                // For a, b, c inserted into itself at index 1, the tail b, c is at 4 and 5 and a
                // has been copied to 1. Copying the tail to 2 and 3 gives a, a, b, c, b, c.
                std::copy(items.begin() + index + n, items.begin() + size + n, items.begin() + 2 * index);
                self()._size = size + n;
                return;
            }
        }
        // The collection is read completely before the list changes, so an iteration that throws
        // leaves the list intact.
        std::vector<T> copy;
        copy.reserve(static_cast<size_t>(n));
        for (auto&& item : collection) {
            if (static_cast<int32_t>(copy.size()) == n) break;
            // Forwarding moves items that the iteration yields as temporaries and copies those it
            // yields as lvalues, so an ordinary source collection keeps its contents.
            copy.emplace_back(std::forward<decltype(item)>(item));
        }
        // A collection that yields fewer items than announced shrinks the gap to what arrived;
        // surplus items were cut off by the break above.
        n = static_cast<int32_t>(copy.size());
        if (n == 0) return;
        EnsureCapacity(size + n);
        std::move_backward(items.begin() + index, items.begin() + size, items.begin() + size + n);
        std::move(copy.begin(), copy.end(), items.begin() + index);
        self()._size = size + n;
    }
};

}  // namespace detail

// Read-only view of a list: forwards to the list, copies nothing.
template <class List>
class ReadOnlyList {
public:
    // Stores the pointer without taking ownership, so the list must outlive the view. Later
    // changes to the list are visible through it.
    explicit ReadOnlyList(List* list) : m_list(list) {}
    int32_t Count() const { return m_list->Count(); }
    // The auto return type drops references, so the caller receives a value and cannot modify the
    // list's item through the view.
    auto Item(int32_t index) const { return m_list->Item(index); }
    // A template because the view knows only the list type and does not name its item type; the
    // argument is converted, if necessary, by the list's own method.
    template <class T>
    bool Contains(const T& item) const {
        return m_list->Contains(item);
    }
    template <class T>
    int32_t IndexOf(const T& item) const {
        return m_list->IndexOf(item);
    }
    auto GetEnumerator() const { return m_list->GetEnumerator(); }
    // This and end() are two separate calls to the list, and the view holds no lock between them.
    auto begin() const { return m_list->begin(); }
    auto end() const { return m_list->end(); }
    bool IsReadOnly() const noexcept { return true; }

private:
    List* m_list;
};

}  // namespace Net::System
