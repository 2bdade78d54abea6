/*
 * Copies at most 15 bytes of a name into a zeroed 16-byte buffer, which leaves the terminating NUL
 * that pthread_setname_np needs.
 */
#include "runtime/threading/thread_name.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

namespace Net::System {

void NameThread(std::thread::native_handle_type handle, std::string_view name) {
    char shortName[16] = {};
    std::memcpy(shortName, name.data(), std::min(name.size(), sizeof shortName - 1));
    pthread_setname_np(handle, shortName);
}

void NameThisThread(std::string_view name) {
    NameThread(pthread_self(), name);
}

}  // namespace Net::System
