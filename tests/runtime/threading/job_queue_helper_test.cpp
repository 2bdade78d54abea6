// JobQueueHelper: one Execute runs only the jobs queued when it began, in order, and lets a job's exception
// through with the rest kept for the next call.

#include "runtime/threading/job_queue_helper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Net::Helper::JobQueueHelper;

// Job b queues d and e while the first Execute is running. They wait for the second call, so a job
// that keeps queueing more work cannot hold one call forever.
TEST(JobQueueHelperTest, OneExecuteRunsTheJobsPresentWhenItBegins) {
    JobQueueHelper queue;
    std::vector<std::string> ran;
    queue.Call([&] { ran.push_back("a"); });
    queue.Call([&] {
        ran.push_back("b");
        queue.Call([&] { ran.push_back("d"); });
        queue.Call([&] { ran.push_back("e"); });
    });
    queue.Call([&] { ran.push_back("c"); });
    queue.Execute();
    EXPECT_THAT(ran, ::testing::ElementsAre("a", "b", "c"));
    queue.Execute();
    EXPECT_THAT(ran, ::testing::ElementsAre("a", "b", "c", "d", "e"));
    // Execute on an empty queue does nothing.
    queue.Execute();
    EXPECT_EQ(ran.size(), 5u);
}

TEST(JobQueueHelperTest, AThrowingJobEndsTheCallAndTheRestRunNextTimeInOrder) {
    JobQueueHelper queue;
    std::vector<int> ran;
    queue.Call([&] { ran.push_back(1); });
    queue.Call([] { throw std::runtime_error("job failed"); });
    queue.Call([&] { ran.push_back(3); });
    queue.Call([&] { ran.push_back(4); });
    EXPECT_THROW(queue.Execute(), std::runtime_error);
    EXPECT_THAT(ran, ::testing::ElementsAre(1));
    // The second call neither throws again nor repeats job 1, so the failing job had left the
    // queue before its exception got out.
    queue.Execute();
    EXPECT_THAT(ran, ::testing::ElementsAre(1, 3, 4));
}

// Holds a vector, so a test can tell a full copy from one that shares its contents.
struct Record {
    int frame = 0;
    std::vector<int> values;
};

TEST(JobQueueHelperTest, ArgumentsAreCopiedWhenTheJobIsQueued) {
    JobQueueHelper queue;
    Record record{7, {1, 2}};
    std::string name = "first";
    std::vector<std::string> seen;
    queue.Call(
        [&](const Record& r) { seen.push_back(std::to_string(r.frame) + "/" + std::to_string(r.values.size())); },
        record);
    queue.Call([&](const std::string& n, uint16_t port) { seen.push_back(n + ":" + std::to_string(port)); }, name,
               uint16_t{9543});
    queue.Call([&](bool flag) { seen.push_back(flag ? "true" : "false"); }, true);
    queue.Call(std::make_shared<Net::Share::ThreadArgsGeneric<Record>>());  // no callback: does nothing
    queue.Call(std::function<void()>());
    // The originals change between queueing and Execute. The expected "7/2" and "first:9543" show
    // that the jobs kept the old frame, the two old values and the old name.
    record.frame = 8;
    record.values.push_back(3);
    name = "changed";
    queue.Execute();
    EXPECT_THAT(seen, ::testing::ElementsAre("7/2", "first:9543", "true"));
    // The two jobs without a callback were taken off the queue as well, although they added
    // nothing to seen.
    EXPECT_EQ(queue.WorkerQueue.Count(), 0);
}

}  // namespace
