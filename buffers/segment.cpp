#include "buffers/segment.h"

#include <exception>

#include "buffers/buffer_pool.h"
#include "containers/exception.h"
#include "runtime/logging/n_debug.h"

namespace Net::System {

namespace SegmentError {

void BadHandle(bool empty) {
    if (empty) throw NullReferenceException("Object reference not set to an instance of an object.");
    throw InvalidOperationException(
        "The segment was given back to its pool and handed out again; this handle may no longer use it.");
}

void NullSegment() {
    throw NullReferenceException("Object reference not set to an instance of an object.", "segment");
}

void GivenBack() {
    throw InvalidOperationException(
        "The segment was given back to its pool already; its bytes may belong to another taker.");
}

}  // namespace SegmentError

SegmentRef Segment::Create(Bytes buffer, std::int32_t index, std::int32_t count, bool isRecovery) {
    return SegmentRef(new Segment(std::move(buffer), index, count, isRecovery, nullptr, false));
}

SegmentRef Segment::MakeBox(const SegmentCore& value, SegmentPool* pool) {
    SegmentRef box(new Segment(value.Buffer, value.Offset, value.Count, value.IsRecovery, pool, true));
    Segment* s = box.get();
    s->Position = value.Position;
    s->Length = value.Length;
    s->IsDespose = value.IsDespose;
    s->ReferenceCount = value.ReferenceCount;
    return box;
}

// Pool and the give-back lie beside the pool (buffer_pool.cpp).

Bytes Segment::ToArray(bool recovery, bool resetPos) {
    if (!recovery || boxed_) {
        // A box stays with its holder and gives back a copy of itself.
        Flush(resetPos);
        Bytes out = CopyData();
        if (recovery) GiveBackTake(CurrentTake());
        return out;
    }
    // The give-back is claimed before the copy, so that no other give-back or take can reach the segment while its
    // bytes are read; a take that is no longer in use cannot be read safely, so it is refused.
    const std::uint32_t take = CurrentTake();
    if (!Claim(take)) SegmentError::GivenBack();
    if (!IsRecovery || IsDespose) {
        Unclaim(take);  // nothing to give back
        Flush(resetPos);
        return CopyData();
    }
    Bytes out;
    try {
        Flush(resetPos);
        out = CopyData();
    } catch (...) {
        Unclaim(take);
        throw;
    }
    Pool().File(this, take, false);
    return out;
}

void Segment::LastReferenceGone() noexcept {
    // No handle and no stack entry holds it: nothing else can reach it.
    // Wrappers, closed segments and boxed values have no leak path.
    if (boxed_ || !IsRecovery) {
        delete this;
        return;
    }
    // Taken and never given back, or given back without a size class (dropped).
    try {
        if (BufferPool::Log.load(std::memory_order_relaxed))
            Net::Event::NDebug::LogError("片段内存泄漏!请检查代码正确Push内存池!");
    } catch (...) {
        // A failing log sink must not end the process from a handle's destructor.
    }
    // Only a buffer that nothing else shares goes back: a caller's own array must never reach another taker.
    const std::uint32_t take = CurrentTake();
    if (IsDespose || Buffer.UseCount() != 1 || !Claim(take)) {
        delete this;
        return;
    }
    refs_.store(1, std::memory_order_relaxed);  // the count that the pool keeps with it
    try {
        if (Pool().File(this, take, true)) return;  // the pool holds it now; another taker may already have it
    } catch (const std::exception& e) {
        try {
            Net::Event::NDebug::LogError(e);
        } catch (...) {
        }
    } catch (...) {
    }
    // Filed nowhere, so still nothing else can reach it.
    delete this;
}

}  // namespace Net::System
