#include "buffers/buffer_pool.h"

#include <utility>
#include <vector>

#include "containers/exception.h"
#include "runtime/thread_manager.h"

namespace Net::System {

SegmentPool::~SegmentPool() {
    for (auto& sc : classes_) {
        std::lock_guard guard(sc.lock);
        // Closed first, so that dropping the last handles takes no leak path back into this pool.
        for (const SegmentRef& s : sc.stack)
            if (s) s.get()->Close();
        sc.stack.Clear();
    }
}

SegmentRef SegmentPool::NewSegment(Bytes buffer, std::int32_t index, std::int32_t count, bool isRecovery) {
    const bool boxed =
        BufferPool::SegmentType.load(std::memory_order_relaxed) == ::Net::System::SegmentType::ArraySegment;
    return SegmentRef(new Segment(std::move(buffer), index, count, isRecovery, this, boxed));
}

SegmentRef SegmentPool::Take(std::int32_t size) {
    SegmentRef found;
    const std::int32_t c = ClassOf(size);
    if (c < 0) {
        // Above the largest class: an exact-size segment, no stack consulted.
        found = NewSegment(Bytes::Allocate(size), 0, size, true);
    } else {
        SizeClass& sc = classes_[std::size_t(c)];
        for (;;) {
            SegmentRef popped;
            {
                std::lock_guard guard(sc.lock);
                if (!sc.stack.TryPop(popped)) break;
                Segment* s = popped.get();
                if (s->IsRecovery && s->IsDespose) {
                    if (bool* mark = s->Buffer.PoolMark()) *mark = false;
                    // In use from here on: a stray give-back of an earlier take, which also locks, sees it so.
                    s->IsDespose = false;
                    found = std::move(popped);
                    break;
                }
            }
            // A closed segment: discarded here, outside the lock.
        }
        if (!found) {
            const std::int32_t n = TABLE[std::size_t(c)];
            found = NewSegment(Bytes::Allocate(n), 0, n, true);
        }
    }
    // The segment lies in no stack now: only this taker sees it.
    Segment* s = found.get();
    s->IsDespose = false;
    s->ReferenceCount += 1;
    s->Init();
    found.lease_ = s->lease_.fetch_add(1, std::memory_order_relaxed) + 1;
    return found;
}

void SegmentPool::Push(Segment* segment) {
    if (!segment) throw NullReferenceException("Object reference not set to an instance of an object.", "segment");
    const std::int32_t c = ExactClassOf(segment->Length);
    if (c < 0) {
        // No class has this length: the segment is given back but filed nowhere (dropped).
        if (segment->IsRecovery && !segment->IsDespose) segment->IsDespose = true;
        return;
    }
    SizeClass& sc = classes_[std::size_t(c)];
    SegmentRef keep(segment);  // declared before the lock, so an unfiled handle drops after it
    std::lock_guard guard(sc.lock);
    if (!segment->IsRecovery || segment->IsDespose) return;
    bool* mark = segment->Buffer.PoolMark();
    if (segment->Buffer.Length() != segment->Length || (mark && *mark)) {
        // Its buffer was replaced, or already lies in a stack (through another segment): handing it out would
        // give one buffer to two takers. Given back, filed nowhere.
        segment->IsDespose = true;
        return;
    }
    sc.stack.Push(std::move(keep));
    segment->IsDespose = true;
    if (mark) *mark = true;
}

bool SegmentPool::ReferenceCountCheck() noexcept {
    try {
        std::vector<Bytes> released;
        for (auto& sc : classes_) {
            {
                std::lock_guard guard(sc.lock);
                for (const SegmentRef& ref : sc.stack) {
                    Segment* s = ref.get();
                    if (!s) continue;
                    if (s->ReferenceCount == 0 && s->Buffer) {
                        released.push_back(s->Buffer);
                        if (bool* mark = s->Buffer.PoolMark()) *mark = false;
                        s->Close();
                    }
                    s->ReferenceCount = 0;
                }
            }
            released.clear();  // the buffers are freed here, outside the lock
        }
    } catch (...) {
        // The walk ends; what it did so far stays.
    }
    return true;
}

std::int32_t SegmentPool::IdleCount(std::int32_t classIndex) const {
    if (classIndex < 0 || classIndex >= ClassCount) throw ArgumentOutOfRangeException("No such class.", "classIndex");
    const SizeClass& sc = classes_[std::size_t(classIndex)];
    std::lock_guard guard(sc.lock);
    return sc.stack.Count();
}

SegmentPool& BufferPool::Pool() {
    // Never destroyed, so that segments released at exit still find it.
    static SegmentPool* const pool = [] {
        auto* p = new SegmentPool();
        ThreadManager::Invoke(
            "BufferPool", 5.0f, [p] { return p->ReferenceCountCheck(); }, true);
        return p;
    }();
    return *pool;
}

}  // namespace Net::System
