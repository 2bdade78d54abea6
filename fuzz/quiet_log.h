#pragma once
// The fuzz targets' logger switch: the readers log every drop they make, and those lines would bury the fuzzer's
// own output.

#include "runtime/logging/n_debug.h"

namespace FuzzSupport {

// Turns every log level off, once per process.
inline void QuietLog() {
    static const bool done = [] {
        Net::Event::NDebug::LogMax = 0;
        Net::Event::NDebug::LogWarningMax = 0;
        Net::Event::NDebug::LogErrorMax = 0;
        return true;
    }();
    (void)done;
}

}  // namespace FuzzSupport
