/*
 * Sends streams as series of upload chunks and joins received chunks into a memory stream or a
 * file. StartOutgoing registers a stream under a new id, and NextChunk is then called until it
 * returns a chunk marked last, which also ends the transfer. Receive opens a destination at an
 * id's first chunk, appends later ones and hands the rewound stream over when the total is
 * reached. Chunks are written at the stream's current position, so they must be passed in the
 * order they were cut. One mutex guards the maps of both directions.
 */
#include "protocol/transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "containers/exception.h"

namespace Net::Protocol {

namespace {

// The message is built from errno, so call this directly after the failed system call, before
// another one can overwrite it.
[[noreturn]] void ThrowIo(const std::string& what, const std::filesystem::path& path) {
    throw Exception(what + " '" + path.string() + "': " + std::strerror(errno));
}

// In UTF-8 every byte of a character after its first has the form 10xxxxxx. For the pair C3 A9, A9
// & C0 gives 80 and matches, while C3 & C0 gives C0 and does not.
bool IsContinuation(char c) {
    return (std::uint8_t(c) & 0xC0) == 0x80;
}

}  // namespace

// ---- FileByteStream
// ---------------------------------------------------------------------------------------------------

FileByteStream::FileByteStream(const std::filesystem::path& path, Mode mode, bool truncate) : path_(path) {
    int flags = O_CLOEXEC;
    if (mode == Mode::Read) {
        flags |= O_RDONLY;
    } else {
        // Opened for reading too, because a received file is read back through the same stream
        // once it is complete.
        flags |= O_RDWR | O_CREAT;
        if (truncate) flags |= O_TRUNC;
    }
    do {
        fd_ = ::open(path.c_str(), flags, 0644);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) ThrowIo("cannot open", path);
    struct stat st {};
    // A directory can be opened read-only without error, so the type is tested on the open
    // descriptor. The descriptor is closed by hand because the destructor does not run when a
    // constructor throws.
    if (::fstat(fd_, &st) == 0 && !S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw Exception("not a regular file '" + path.string() + "'");
    }
}

FileByteStream::~FileByteStream() {
    Close();
}

// Repeats pread until the buffer is full or the file ends, so a short result means end of file;
// NextChunk relies on this. position_ moves only after the loop, so a failed read leaves it where
// it was.
std::int32_t FileByteStream::Read(std::span<std::uint8_t> buffer) {
    if (fd_ < 0) throw ObjectDisposedException("The file stream is closed.");
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = ::pread(fd_, buffer.data() + done, buffer.size() - done, off_t(position_ + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ThrowIo("cannot read", path_);
        if (n == 0) break;
        done += std::size_t(n);
    }
    position_ += std::int64_t(done);
    return std::int32_t(done);
}

// pwrite may store only part of the data, hence the loop. position_ moves once everything is
// written; after a failure it still points at the start of this data, so a repeated write covers
// the same place.
void FileByteStream::Write(std::span<const std::uint8_t> data) {
    if (fd_ < 0) throw ObjectDisposedException("The file stream is closed.");
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done, off_t(position_ + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ThrowIo("cannot write", path_);
        done += std::size_t(n);
    }
    position_ += std::int64_t(done);
}

std::int64_t FileByteStream::Seek(std::int64_t offset, SeekOrigin origin) {
    const std::int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? position_ : Length();
    const std::int64_t to = base + offset;
    // Only negative positions are refused. A position past the end is allowed, and a write there
    // leaves a gap that reads as zeros.
    if (to < 0) throw ArgumentOutOfRangeException("A stream position is not negative.", "offset");
    position_ = to;
    return position_;
}

// Asks the system on each call, so growth or shrinking of the file during a transfer is seen.
std::int64_t FileByteStream::Length() const {
    if (fd_ < 0) throw ObjectDisposedException("The file stream is closed.");
    struct stat st {};
    if (::fstat(fd_, &st) != 0) ThrowIo("cannot stat", path_);
    return std::int64_t(st.st_size);
}

// May be called repeatedly: fd_ becomes -1, so the destructor does not close a descriptor number
// that has since been reused.
void FileByteStream::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// ---- MemoryByteStream
// -------------------------------------------------------------------------------------------------

std::int32_t MemoryByteStream::Read(std::span<std::uint8_t> buffer) {
    if (closed_) throw ObjectDisposedException("The memory stream is closed.");
    const std::int64_t left = std::max<std::int64_t>(0, Length() - position_);
    const auto n = std::size_t(std::min<std::int64_t>(left, std::int64_t(buffer.size())));
    if (n > 0) std::memcpy(buffer.data(), bytes_.data() + position_, n);
    position_ += std::int64_t(n);
    return std::int32_t(n);
}

void MemoryByteStream::Write(std::span<const std::uint8_t> data) {
    if (closed_) throw ObjectDisposedException("The memory stream is closed.");
    // Overwrites from position_ and grows only for the part past the end: with 10 bytes stored and
    // position 8, writing 5 resizes to 13.
    const auto end = std::size_t(position_) + data.size();
    if (end > bytes_.size()) bytes_.resize(end);
    if (!data.empty()) std::memcpy(bytes_.data() + position_, data.data(), data.size());
    position_ = std::int64_t(end);
}

std::int64_t MemoryByteStream::Seek(std::int64_t offset, SeekOrigin origin) {
    const std::int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? position_ : Length();
    const std::int64_t to = base + offset;
    // Unlike the file stream, a position beyond the data is refused; one equal to Length() is
    // valid, as appending starts there.
    if (to < 0 || to > Length()) throw ArgumentOutOfRangeException("A position inside the memory.", "offset");
    position_ = to;
    return position_;
}

void MemoryByteStream::Close() {
    closed_ = true;
    // Swapping with an empty vector gives the memory back, whereas clear() would keep the
    // capacity.
    std::vector<std::uint8_t>().swap(bytes_);
    position_ = 0;
}

// ---- names
// ------------------------------------------------------------------------------------------------------------

std::string TransferFileName(std::string_view name) {
    std::string clean(name);
    for (char& c : clean)
        if (std::uint8_t(c) < 0x20 || c == 0x7F) c = '_';
    std::string base = SafeFileName(clean).value_or("file");
    constexpr std::size_t limit = 200;
    // Cuts at a character boundary. If a three-byte character fills bytes 199 to 201, base[200] is
    // a continuation byte, so cut steps back to 199 and the whole character is dropped.
    if (base.size() > limit) {
        std::size_t cut = limit;
        while (cut > 0 && IsContinuation(base[cut]))
            --cut;
        base.resize(cut);
    }
    // Checked last, because the cut can leave nothing, and the two dot names stand for folders
    // instead of files.
    if (base.empty() || base == "." || base == "..") base = "file";
    return base;
}

// Tries "a.txt1.temp", then "a.txt2.temp" and so on. symlink_status does not follow links, so a
// link with a missing target also counts as taken.
std::filesystem::path FirstFreeTempPath(const std::filesystem::path& folder, const std::string& name) {
    for (std::int64_t k = 1;; ++k) {
        std::filesystem::path p = folder / (name + std::to_string(k) + ".temp");
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(p, ec))) return p;
    }
}

// ---- ProgressGate
// -----------------------------------------------------------------------------------------------------

bool ProgressGate::Pass(std::uint32_t tick) {
    std::lock_guard lock(mutex_);
    // The signed difference keeps the order right when the tick wraps. Passing at 4294966496 sets
    // next_ to 200; tick 4294967200 then gives -296 and is refused, while tick 200 gives 0 and
    // passes. started_ lets the first call through whatever its tick.
    if (started_ && std::int32_t(tick - next_) < 0) return false;
    started_ = true;
    next_ = tick + 1000;
    return true;
}

Share::BigData ReceiveResult::ToBigData() const {
    Share::BigData data;
    data.Id = id;
    data.Name = String(name);
    data.Length = length;
    data.Stream = stream;
    return data;
}

// ---- Transfers: sending
// -----------------------------------------------------------------------------------------------

std::int32_t Transfers::PlannedChunkSize() const {
    std::lock_guard lock(mutex_);
    // At least 1, since a chunk size of 0 would keep NextChunk from ever advancing. StartOutgoing
    // uses the same formula under its own lock.
    return std::max(1, ClientChunkSize(std::int32_t(outgoing_.size() + incoming_.size())));
}

std::int32_t Transfers::StartOutgoing(std::shared_ptr<ByteStream> stream, std::string name, std::uint8_t cmd,
                                      std::int32_t bufferSize) {
    if (!stream) throw ArgumentNullException("A transfer needs a stream.", "stream");
    if (bufferSize < 0) throw ArgumentOutOfRangeException("The chunk size is positive.", "bufferSize");
    const bool file = dynamic_cast<FileByteStream*>(stream.get()) != nullptr;
    std::lock_guard lock(mutex_);
    // Streams are tracked by address, because two transfers of one stream would move the same read
    // position and each would lose bytes.
    if (sending_.contains(stream.get()))
        throw ArgumentException("An item with the same key has already been added.", "stream");
    if (bufferSize == 0) bufferSize = std::max(1, ClientChunkSize(std::int32_t(outgoing_.size() + incoming_.size())));
    std::int32_t id = Share::BigData::NewId();
    while (outgoing_.contains(id))
        id = Share::BigData::NewId();
    // Has to come before the move below, which leaves stream empty.
    sending_.insert(stream.get());
    outgoing_.emplace(id, Outgoing{std::move(stream), std::move(name), cmd, file, bufferSize});
    return id;
}

std::optional<OutgoingChunk> Transfers::NextChunk(std::int32_t id) {
    std::lock_guard lock(mutex_);
    auto it = outgoing_.find(id);
    if (it == outgoing_.end()) return std::nullopt;
    Outgoing& t = it->second;
    try {
        const std::int64_t length = t.stream->Length();
        const std::int64_t position = t.stream->Position();
        std::int64_t n = t.bufferSize;
        bool last = false;
        // With length 250 and chunks of 100, position 200 gives n = 50 and last. With length 200,
        // the chunk at position 100 is already last, so no empty one follows. An empty stream
        // still yields a single chunk without bytes, which tells the other side it is complete.
        if (position + t.bufferSize >= length) {
            n = std::max<std::int64_t>(0, length - position);
            last = true;
        }
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
        std::int32_t got = n > 0 ? t.stream->Read(bytes) : 0;
        if (got < n) {
            // The source shrank under the transfer: what is there is sent as the end.
            bytes.resize(std::size_t(got));
            last = true;
        }
        OutgoingChunk c;
        c.id = id;
        c.cmd = t.cmd;
        c.file = t.file;
        c.name = t.name;
        c.last = last;
        const std::int64_t now = t.stream->Position();
        c.progress = length > 0 ? float(double(now) * 100.0 / double(length)) : 100.0F;
        c.payload = WriteUploadData(t.cmd, t.file ? TransferKindFile : TransferKindData, id, length, t.name, bytes);
        // t refers to the map entry, so the stream is closed and its address removed before the
        // entry is erased.
        if (last) {
            t.stream->Close();
            sending_.erase(t.stream.get());
            outgoing_.erase(it);
        }
        return c;
    } catch (...) {
        // A failure ends the transfer the same way as its last chunk: the stream may be registered
        // again, and later calls for this id return nullopt.
        t.stream->Close();
        sending_.erase(t.stream.get());
        outgoing_.erase(it);
        throw;
    }
}

std::int32_t Transfers::ChunkSizeOf(std::int32_t id) const {
    std::lock_guard lock(mutex_);
    auto it = outgoing_.find(id);
    // 0 means the id is unknown, as a registered transfer has a chunk size of at least 1.
    return it == outgoing_.end() ? 0 : it->second.bufferSize;
}

// ---- Transfers: receiving
// ---------------------------------------------------------------------------------------------

ReceiveResult Transfers::Receive(const UploadChunk& chunk, const IncomingPlaces& places) {
    // The result is filled in step by step: the chunk's own data first, then the destination, and
    // last the status, which says whether to acknowledge, refuse or deliver.
    ReceiveResult r;
    r.id = chunk.id;
    r.cmd = chunk.cmd;
    r.file = chunk.kind == TransferKindFile;
    r.total = chunk.total;
    {
        std::unique_lock lock(mutex_);
        if (!incoming_.contains(chunk.id)) {
            if (std::int32_t(incoming_.size()) >= MaxIncomingTransfers) {
                r.status = ReceiveStatus::TooMany;
                r.name = TransferFileName(chunk.name);
                return r;
            }
            lock.unlock();
            // A new transfer: its destination is opened without the lock (the hooks are the application's).
            Incoming in;
            in.cmd = chunk.cmd;
            in.file = r.file;
            in.progress.id = chunk.id;
            in.progress.total = chunk.total;
            if (!r.file) {
                in.stream = std::make_shared<MemoryByteStream>();
            } else {
                in.name = TransferFileName(chunk.name);
                std::optional<std::string> hook;
                if (places.hookPath) hook = places.hookPath(in.name);
                // A path from the hook must lie in an existing folder, with "." standing in for a
                // bare file name. Without one, the download folder is created if needed and a free
                // temporary name is chosen.
                if (hook) {
                    in.path = *hook;
                    std::error_code ec;
                    const std::filesystem::path folder =
                        in.path.has_parent_path() ? in.path.parent_path() : std::filesystem::path(".");
                    if (!std::filesystem::is_directory(folder, ec)) {
                        r.status = ReceiveStatus::MissingFolder;
                        r.name = in.name;
                        r.path = in.path;
                        return r;
                    }
                    in.stream = std::make_shared<FileByteStream>(in.path, FileByteStream::Mode::ReadWrite, true);
                } else {
                    const std::filesystem::path folder = places.downloadFolder();
                    std::filesystem::create_directories(folder);
                    in.path = FirstFreeTempPath(folder, in.name);
                    in.stream = std::make_shared<FileByteStream>(in.path, FileByteStream::Mode::ReadWrite, true);
                    // Marks only files named here, so CloseAll deletes these when unfinished and
                    // leaves paths chosen by the hook alone.
                    in.temp = true;
                }
            }
            lock.lock();
            incoming_.emplace(chunk.id, std::move(in));
        }
        Incoming& in = incoming_.at(chunk.id);
        in.progress.Accept(chunk);  // refuses another total or a chunk past the total before any byte is stored
        try {
            in.stream->Write(chunk.chunk);
        } catch (...) {
            // Takes back what Accept counted, so received does not include bytes that the stream
            // failed to store.
            in.progress.received -= std::int64_t(chunk.chunk.size());
            throw;
        }
        r.name = in.name;
        r.path = in.path;
        r.stream = in.stream;
        r.length = std::int32_t(in.progress.received);
        if (!in.progress.Complete()) {
            r.status = ReceiveStatus::Acknowledge;
            return r;
        }
        r.status = ReceiveStatus::Complete;
        // in is invalid after this, which is why name, path and stream were copied to r first; the
        // shared pointer there keeps the stream open.
        incoming_.erase(chunk.id);
    }
    // Writing left the position at the end, so it is rewound for the reader. The transfer is out
    // of the map by now, so the lock is no longer needed.
    r.stream->SetPosition(0);
    return r;
}

// ---- Transfers: both
// --------------------------------------------------------------------------------------------------

std::int32_t Transfers::OutgoingCount() const {
    std::lock_guard lock(mutex_);
    return std::int32_t(outgoing_.size());
}

std::int32_t Transfers::IncomingCount() const {
    std::lock_guard lock(mutex_);
    return std::int32_t(incoming_.size());
}

bool Transfers::HasOutgoing(std::int32_t id) const {
    std::lock_guard lock(mutex_);
    return outgoing_.contains(id);
}

bool Transfers::HasIncoming(std::int32_t id) const {
    std::lock_guard lock(mutex_);
    return incoming_.contains(id);
}

void Transfers::CloseAll() {
    std::map<std::int32_t, Outgoing> out;
    std::map<std::int32_t, Incoming> in;
    {
        // Only the swap needs the lock. Closing and deleting files happens afterwards on the local
        // maps, so other calls do not wait for the disk and simply find no transfers.
        std::lock_guard lock(mutex_);
        out.swap(outgoing_);
        in.swap(incoming_);
        sending_.clear();
    }
    for (auto& [id, t] : out)
        t.stream->Close();
    for (auto& [id, t] : in) {
        t.stream->Close();
        // Completed transfers have already left the map, so only partial files are removed. The
        // error_code form keeps a failed removal from throwing and skipping the remaining entries.
        if (t.temp) {
            std::error_code ec;
            std::filesystem::remove(t.path, ec);
        }
    }
}

}  // namespace Net::Protocol
