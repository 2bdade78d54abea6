#pragma once
// The chunked file and big-data transfers of one peer connection, used alike by the client and by each server
// player. A sender splits a stream into UploadData (30) chunks with one chunk in flight: each further chunk leaves
// when the receiver's Download (31) acknowledgement for its id arrives. A receiver appends the chunks into a file or
// into memory and completes when the bytes received reach the announced total.
//
// Outgoing and incoming transfers are kept in separate maps: a peer's incoming id may equal one of our outgoing
// ids, and neither may touch the other's stream. UploadData uses only the incoming map, Download only the outgoing
// one. Every method is safe from any thread (one internal lock); no hook of an endpoint runs under it.
//
// What the endpoints add: the hooks, the texts, the progress events and the threads that run them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "buffers/bytes.h"
#include "protocol/connection_records.h"
#include "serialization/model/big_data.h"
#include "serialization/model/byte_stream.h"

namespace Net::Protocol {

// Most incoming transfers open at once per peer; a further new transfer is refused without an acknowledgement.
inline constexpr std::int32_t MaxIncomingTransfers = 16;
// The chunk size of a transfer started while nothing else is open.
inline constexpr std::int32_t DefaultChunkSize = 50000;

// A file as a transfer stream. Not copyable; the descriptor closes with Close or the destructor.
class FileByteStream final : public ByteStream {
public:
    enum class Mode { Read, ReadWrite };
    // Read: an existing file (IOException-like Exception with the path when it cannot be opened). ReadWrite: created
    // when missing; `truncate` cuts an existing file to 0 so that no stale tail survives.
    FileByteStream(const std::filesystem::path& path, Mode mode, bool truncate = false);
    ~FileByteStream() override;
    FileByteStream(const FileByteStream&) = delete;
    FileByteStream& operator=(const FileByteStream&) = delete;

    std::int32_t Read(std::span<std::uint8_t> buffer) override;
    void Write(std::span<const std::uint8_t> data) override;
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
    std::int64_t Length() const override;
    std::int64_t Position() const override { return position_; }
    void SetPosition(std::int64_t position) override { Seek(position, SeekOrigin::Begin); }
    void Close() override;
    const std::filesystem::path& Path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    std::int64_t position_ = 0;
};

// Memory as a transfer stream: grows with the bytes written, never ahead of them.
class MemoryByteStream final : public ByteStream {
public:
    MemoryByteStream() = default;
    explicit MemoryByteStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    std::int32_t Read(std::span<std::uint8_t> buffer) override;
    void Write(std::span<const std::uint8_t> data) override;
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
    std::int64_t Length() const override { return std::int64_t(bytes_.size()); }
    std::int64_t Position() const override { return position_; }
    void SetPosition(std::int64_t position) override { Seek(position, SeekOrigin::Begin); }
    void Close() override;
    const std::vector<std::uint8_t>& Bytes() const noexcept { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::int64_t position_ = 0;
    bool closed_ = false;
};

// A received name as a file name that stays inside its folder: the part after the last '/' or '\' (SafeFileName),
// control characters replaced by '_', "" "." ".." (and names SafeFileName refuses) made "file", at most 200 UTF-8
// bytes cut on a character boundary.
std::string TransferFileName(std::string_view name);
// The first "<folder>/<name><k>.temp" for k = 1, 2, 3, ... that no file has yet (name as given: reduce it first).
std::filesystem::path FirstFreeTempPath(const std::filesystem::path& folder, const std::string& name);

// At most one report a second: Pass is true at the first call and then once the deadline has come, which it moves
// 1000 ms on. Deadlines are compared wrap-safely. Safe from any thread.
class ProgressGate {
public:
    bool Pass(std::uint32_t tick);

private:
    std::mutex mutex_;
    bool started_ = false;
    std::uint32_t next_ = 0;
};

// One chunk to send.
struct OutgoingChunk {
    std::int32_t id = 0;
    std::uint8_t cmd = 0;
    bool file = false;
    std::string name;
    // The UploadData (30) payload.
    System::Bytes payload;
    // The source's end was reached: the transfer is forgotten and its stream closed.
    bool last = false;
    // Bytes sent so far / total x 100 (100 for an empty source).
    float progress = 0;
};

// What became of one received chunk.
enum class ReceiveStatus {
    Acknowledge,    // stored, more to come: answer Download (31)
    Complete,       // stored, the transfer is whole and forgotten
    TooMany,        // a new transfer past MaxIncomingTransfers: dropped, no acknowledgement
    MissingFolder,  // the hook's path has no folder: dropped, no acknowledgement
};

struct ReceiveResult {
    ReceiveStatus status = ReceiveStatus::Acknowledge;
    std::int32_t id = 0;
    std::uint8_t cmd = 0;
    bool file = false;
    // The reduced name.
    std::string name;
    std::int32_t length = 0;
    std::int32_t total = 0;
    // The destination; at position 0 when Complete.
    std::shared_ptr<ByteStream> stream;
    // The file's path (files only).
    std::filesystem::path path;
    // Bytes received / total x 100.
    float Progress() const { return total > 0 ? float(length) * 100.0F / float(total) : 100.0F; }
    // The completed transfer as a BigData (Id, Name, Length, Stream).
    Share::BigData ToBigData() const;
};

// Where a new incoming file goes.
struct IncomingPlaces {
    // The application's path for the reduced name; empty function or nullopt answer: the download folder.
    std::function<std::optional<std::string>(const std::string& name)> hookPath;
    // The download folder (made when missing); asked only when a file needs it.
    std::function<std::filesystem::path()> downloadFolder;
};

class Transfers {
public:
    Transfers() = default;
    ~Transfers() { CloseAll(); }
    Transfers(const Transfers&) = delete;
    Transfers& operator=(const Transfers&) = delete;

    // ---- sending ------------------------------------------------------------------------------------------------
    // The chunk size a transfer started now gets: 50000 / (open transfers + 1), at least 1.
    std::int32_t PlannedChunkSize() const;
    // Starts sending `stream` (from its position) under `cmd`; bufferSize 0 takes PlannedChunkSize. Returns the id,
    // unique among the open transfers. ArgumentException when the same stream is already being sent (the duplicate
    // key) or bufferSize < 0 or the stream is null. A FileByteStream travels as a file, any other as data.
    std::int32_t StartOutgoing(std::shared_ptr<ByteStream> stream, std::string name, std::uint8_t cmd,
                               std::int32_t bufferSize = 0);
    // The next chunk of an outgoing transfer; nullopt when no outgoing transfer has the id. An exception from the
    // stream drops and closes the transfer, then reaches the caller.
    std::optional<OutgoingChunk> NextChunk(std::int32_t id);
    // The chunk size of an open outgoing transfer (0 when none).
    std::int32_t ChunkSizeOf(std::int32_t id) const;

    // ---- receiving ----------------------------------------------------------------------------------------------
    // Stores one chunk. A chunk of an open transfer that announces another total or passes the total is refused
    // with ArgumentException and leaves the transfer as it was. The hooks of `places` run without the lock. An
    // exception opening the destination reaches the caller and opens nothing.
    ReceiveResult Receive(const UploadChunk& chunk, const IncomingPlaces& places);

    // ---- both ---------------------------------------------------------------------------------------------------
    std::int32_t OutgoingCount() const;
    std::int32_t IncomingCount() const;
    bool HasOutgoing(std::int32_t id) const;
    bool HasIncoming(std::int32_t id) const;
    // Closes every open stream and forgets every transfer; the files of incomplete incoming transfers made in the
    // download folder are deleted, those at a hook's path are only closed.
    void CloseAll();

private:
    struct Outgoing {
        std::shared_ptr<ByteStream> stream;
        std::string name;
        std::uint8_t cmd = 0;
        bool file = false;
        std::int32_t bufferSize = 0;
    };
    struct Incoming {
        std::shared_ptr<ByteStream> stream;
        std::string name;
        std::uint8_t cmd = 0;
        bool file = false;
        bool temp = false;  // made in the download folder
        std::filesystem::path path;
        TransferProgress progress;
    };

    mutable std::mutex mutex_;
    std::map<std::int32_t, Outgoing> outgoing_;
    std::map<std::int32_t, Incoming> incoming_;
    // The streams being sent: one transfer per stream object at a time.
    std::set<const ByteStream*> sending_;
};

}  // namespace Net::Protocol
