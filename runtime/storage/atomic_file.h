#pragma once
// Replacing a file whole: the bytes go to a fresh temporary file beside the target, are flushed to disk, and the
// temporary file is renamed over the target. A reader sees the old file or the new one, never a torn mix, and a
// failure leaves the old file as it was and no temporary file behind.
//
// A symbolic link at the path stays: the target is the end of its chain of links (a relative link read against
// its own folder), and that file is replaced, or created if the chain ends at nothing. Only a regular file is ever
// replaced: a folder, FIFO, socket or device at the target is refused.

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Net::Helper {

// Writes `bytes` to `path` as described above, with the file mode `mode`. Returns 0, or the errno of the step
// that failed: EISDIR for a folder at the target, EINVAL for anything else there that is not a regular file, ELOOP
// for a chain of more than 40 links. The target's folder must exist.
int WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes, mode_t mode);

inline int WriteFileAtomically(const std::string& path, std::string_view text, mode_t mode) {
    return WriteFileAtomically(path, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, mode);
}

}  // namespace Net::Helper
