// The file request under files that are not plain readable files: a FIFO, a folder, a device and a socket fail
// the request with a clear error on a later frame, and nothing at the path blocks the frame loop. The frames are
// driven here by calling CompletePending, as the "EarlyUpdate" phase does.

#include "engine/file_request.h"
#include "tests/support/fifo_watchdog.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Checks how a file request ends for special files, a missing file and files around a size limit.
// The tests share one temporary folder, made before the first and removed after the last. Each
// starts its requests with Get, lets RunUntilDone play the part of the frame loop, and reads the
// error and text only once the request is done. The last test also reads files directly, without
// frames.
class FileRequestTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char name[] = "/tmp/tarnwell-file-request-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder_ = name;
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing. The FIFO and the
        // socket file that the tests leave behind go with the folder.
        std::filesystem::remove_all(folder_, ec);
    }

    // Runs frames until the request is done, at most `frames` of them.
    static bool RunUntilDone(const Engine::FileRequest& request, int frames = 200) {
        // A request that is already done runs no frame, and the frame that finishes it is not
        // followed by a pause. With the default 200 frames the pauses limit the wait to roughly a
        // second.
        for (int i = 0; i < frames && !request.isDone(); ++i) {
            Engine::FileRequest::CompletePending();
            if (!request.isDone()) std::this_thread::sleep_for(5ms);
        }
        return request.isDone();
    }

    static std::filesystem::path folder_;
};

std::filesystem::path FileRequestTest::folder_;

TEST_F(FileRequestTest, AFifoFailsTheRequestOnALaterFrameWithoutBlockingIt) {
    std::filesystem::path fifo = folder_ / "settings.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0) << std::strerror(errno);
    // Set up before the request, so that a blocked open of the FIFO is released after 3 s and the
    // test fails instead of hanging.
    TestSupport::FifoWatchdog watchdog(fifo, 3s);
    auto start = std::chrono::steady_clock::now();
    auto request = Engine::FileRequest::Get("file://" + fifo.string());
    // Only a frame completes a request, and none has run yet.
    EXPECT_FALSE(request->isDone());
    ASSERT_TRUE(RunUntilDone(*request));
    EXPECT_FALSE(watchdog.Fired()) << "a frame blocked on the FIFO until the watchdog opened its write end";
    // The limit is below the watchdog's 3 s, so a pass cannot be owed to its opening the write
    // end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(request->error(), "Not a regular file: a FIFO");
    EXPECT_EQ(request->text(), "");
    struct stat info {};
    // lstat looks at the path without opening it, so this check cannot block on the FIFO.
    ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));  // left where it was
}

TEST_F(FileRequestTest, WhatIsNotARegularFileIsRefusedWithAClearError) {
    std::filesystem::path socketPath = folder_ / "settings.sock";
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and the copy stops one byte short, so the path stays terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    // bind creates the socket file. Nothing has to listen on it for the path to count as a socket.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);

    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {folder_.string(), "Is a directory"},
        {"/dev/null", "Not a regular file: a character device"},
        {socketPath.string(), "Not a regular file: a socket"},
        {(folder_ / "missing.config").string(), "No such file or directory"},
    };
    for (const Case& c : cases) {
        // Adds the path to the message of a failure inside the loop, telling which case it was.
        SCOPED_TRACE(c.path);
        auto request = Engine::FileRequest::Get(c.path);
        ASSERT_TRUE(RunUntilDone(*request));
        EXPECT_EQ(request->error(), c.error);
        EXPECT_EQ(request->text(), "");
    }
    ::close(listener);
}

TEST_F(FileRequestTest, AFileLongerThanTheLimitFailsTheRequestAndOneAtTheLimitIsRead) {
    std::filesystem::path file = folder_ / "sized.config";
    // The temporary stream closes at the end of the statement, so the 100 bytes are in the file
    // before it is read.
    std::ofstream(file, std::ios::binary) << std::string(100, 'a');
    // `bytes` is the length of text expected: a refused file yields none, not the part that fits
    // the limit.
    struct Case {
        std::size_t maxBytes;
        int errorCode;
        std::string error;
        std::size_t bytes;
    };
    // The file has 100 bytes and the limit is inclusive: 100 passes and 99 fails. A limit of 0 is
    // a real limit, not a way to ask for no limit.
    const Case cases[] = {
        {100, 0, "", 100},
        {1000, 0, "", 100},
        {99, EFBIG, "File too large: more than 99 bytes", 0},
        {0, EFBIG, "File too large: more than 0 bytes", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxBytes);
        auto request = Engine::FileRequest::Get(file.string(), c.maxBytes);
        ASSERT_TRUE(RunUntilDone(*request));
        EXPECT_EQ(request->errorCode(), c.errorCode);
        EXPECT_EQ(request->error(), c.error);
        EXPECT_EQ(request->text().size(), c.bytes);
    }
    // The same read on the calling thread.
    EXPECT_EQ(Engine::ReadRegularFile(file.string(), 100).bytes, std::string(100, 'a'));
    EXPECT_EQ(Engine::ReadRegularFile(file.string(), 99).errorCode, EFBIG);
    EXPECT_EQ(Engine::ReadRegularFile((folder_ / "missing").string()).errorCode, ENOENT);
}

}  // namespace
