#pragma once
// BindingExtension: one value of a framework struct type to a pooled segment and back, through its binder. Defined
// for the nineteen types of struct_binders.h (Binding::BinderOf).
//
//   auto segment = BindingExtension::SerializeObject(Net::Vector3(1, 0, 0));   // Position just after the record
//   Net::Vector3 v = BindingExtension::DeserializeObject(Net::Vector3(5, 6, 7), segment);  // (1, 6, 7)

#include "buffers/buffer_pool.h"
#include "buffers/pooled_segment.h"
#include "serialization/binding/struct_binders.h"

namespace BindingExtension {

// A segment from BufferPool::Take() holding the value's record, Position just after it. The caller owns the segment
// and gives it back. A binder error reaches the caller after the segment has gone back to the pool.
template <class T>
requires Binding::HasStructBinder<T> Net::System::SegmentRef SerializeObject(const T& value) {
    Net::System::PooledSegment segment(Net::System::BufferPool::Take());
    Binding::BinderOf<T>::type::WriteS(value, *segment);
    return segment.Release();
}

// A copy of `value` with one record, read from the segment's Position, merged into it: members that the record
// leaves out keep value's. With isPush the segment goes back to the pool afterwards, also when the read fails;
// without it the segment stays with the caller, Position after the record.
template <class T>
requires Binding::HasStructBinder<T> T DeserializeObject(const T& value, const Net::System::SegmentRef& segment,
                                                         bool isPush = true) {
    const Net::System::PooledSegment owned(segment, isPush);
    T copy = value;
    Binding::BinderOf<T>::type::ReadInto(copy, *segment);
    return copy;
}

}  // namespace BindingExtension
