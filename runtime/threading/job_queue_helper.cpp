/*
 * Drains queued jobs up to the count read on entry, so self-requeueing jobs cannot trap it.
 */
#include "runtime/threading/job_queue_helper.h"

namespace Net::Helper {

void JobQueueHelper::Execute() {
    int32_t n = WorkerQueue.Count();
    for (int32_t i = 0; i < n; ++i) {
        std::shared_ptr<Net::Share::IThreadArgs> job;
        if (WorkerQueue.TryDequeue(job) && job) job->Invoke();
    }
}

}  // namespace Net::Helper
