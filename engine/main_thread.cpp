/*
 * Keeps one atomic thread id, stored with release and loaded with acquire, so other threads can
 * ask who the main thread is without a lock.
 */
#include "engine/main_thread.h"

#include <atomic>

namespace Engine {
namespace {
std::atomic<std::thread::id> mainId{};
}

std::thread::id MainThread::Id() {
    return mainId.load(std::memory_order_acquire);
}

bool MainThread::IsMainThread() {
    std::thread::id id = mainId.load(std::memory_order_acquire);
    return id != std::thread::id{} && id == std::this_thread::get_id();
}

void MainThread::SetCurrent() {
    mainId.store(std::this_thread::get_id(), std::memory_order_release);
}

}  // namespace Engine
