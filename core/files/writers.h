// Writing many files on helper threads while the caller produces the next
// ones (inflates them from an archive, walks a tree). Creating, writing and
// closing a file then cost the caller no more than handing over its bytes or
// its source; on Windows, where every create and close passes through the
// file-system filters (antivirus included), those are most of an
// extraction's or a copy's time.
//
// Files handed over are written in that order, except that writes of
// different files overlap. A file that may be the same file as one still
// pending (see sameFileKey) waits until that one is written, so the later
// write wins, as it does when the files are written one after the other.
// One thread hands files over and calls the other members.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/files/copy.h"
#include "core/files/folders.h"
#include "core/support/result.h"

namespace nolt {

// The text two paths share when they may name the same file on Windows or
// on the host: ASCII letters folded to lower case, every character that is
// not ASCII one and the same placeholder, and so are "i", "k" and "s" (which
// "ı", the Kelvin sign and "ſ" fold to); trailing dots and spaces of each
// element left out, both separators alike. Paths that name the same file give
// the same key; different keys are different files. nullopt when the path may
// name any file: an element holding "~" (a short name may stand for a long
// one) or ":" (a stream of a file). A leading volume ("C:") counts as it is.
std::optional<std::string> sameFileKey(const std::string& path);

class FileWriters {
public:
    // Files of up to this many bytes are handed over; the caller writes
    // larger ones itself, after waitFor().
    static constexpr std::size_t kMaxFile = 256 * 1024;

    // A buffer of kMaxFile + 1 bytes: one more than a file handed over, so a
    // reader filling it always has room to see its end.
    using Buffer = std::unique_ptr<char[]>;
    static constexpr std::size_t kBufferSize = kMaxFile + 1;
    // Files queued at most (copies hold no buffer; this bounds them).
    static constexpr std::size_t kMaxQueued = 64;

    // The helpers the installer's extraction and tree copy run with.
    static constexpr unsigned kDefaultThreads = 2;

    // `threads` helpers (none: every file is written in write() itself, as
    // also when a thread cannot be started) sharing `buffers` buffers.
    explicit FileWriters(unsigned threads = kDefaultThreads, std::size_t buffers = 16);
    // Waits for the files still pending (their errors are lost: call finish()).
    ~FileWriters();
    FileWriters(const FileWriters&) = delete;
    FileWriters& operator=(const FileWriters&) = delete;

    // A free buffer, waiting while all are in use; the error once a write has failed.
    Result<Buffer> buffer();
    // Returns a buffer that was not handed over.
    void giveBack(Buffer data);

    enum class CloseErrors { Report, Ignore };
    // Hands over `size` (at most kMaxFile) bytes of `data` for `path`
    // (created or truncated with permission bits `mode`); with
    // CloseErrors::Ignore a failure to close it afterwards is no failure. The
    // error once a write has failed: the caller stops there, finish() says
    // which failed.
    Status write(std::string path, int mode, Buffer data, std::size_t size,
                 CloseErrors closeErrors = CloseErrors::Report);
    // Hands over a copy of the file `source` to `path`, made there as
    // copyFile(source, path, variant) makes it (any size). The error once a
    // write has failed, as for write().
    Status copy(std::string source, std::string path, CopyVariant variant);

    // Waits until no pending file may be `path`, for a caller that writes it
    // itself; the error once a write has failed.
    Status waitFor(const std::string& path);
    // Waits for every pending file. The error of the first file (in the order
    // handed over) that failed; the files after it may not have been written.
    Status finish();

private:
    struct Job {
        std::uint64_t order = 0;
        std::string path;
        std::optional<std::string> key;
        int mode = 0;
        CloseErrors closeErrors = CloseErrors::Report;
        std::optional<std::string> source;  // a copy of this file, not data
        CopyVariant variant = CopyVariant::IgnoreCloseError;
        Buffer data;
        std::size_t size = 0;
    };

    Status enqueue(Job job);
    static Status perform(const Job& job);  // writes or copies the file
    void run();
    void done(Job& job, const Status& st);
    // What the caller waits for; a helper wakes it for a batch of buffers or
    // half the queue freed, not for every file (each wake-up is a system call).
    enum class Wait { No, Buffer, Space, Name };
    template <class Ready>
    void waitUntil(std::unique_lock<std::mutex>& lock, Wait what, Ready ready);  // the caller's waits, on freed_
    bool worthWaking() const;  // mutex_ held
    bool mayClash(const std::optional<std::string>& key) const;  // mutex_ held
    std::unexpected<Error> failed() const { return std::unexpected(failure_); }  // mutex_ held

    // Waking a thread is costly where every wait is a system call (a server
    // round trip under Wine): a thread is woken only when it waits, and only
    // for what it waits for.
    std::mutex mutex_;
    std::condition_variable work_;    // helpers: a file was queued, or stop
    std::condition_variable freed_;   // the caller: a file was written (buffer back, name free)
    unsigned idleHelpers_ = 0;        // helpers waiting on work_
    Wait callerWaits_ = Wait::No;     // what the caller waits for on freed_
    std::deque<Job> queue_;
    std::vector<Buffer> free_;
    std::size_t buffersLeft_;  // buffers not yet made
    std::size_t bufferBatch_;  // free buffers a waiting caller is woken for
    std::unordered_map<std::string, std::size_t> pending_;  // keys of files handed over, not yet written
    std::size_t pendingAny_ = 0;  // pending files that may be any file
    std::uint64_t next_ = 0;
    std::optional<std::uint64_t> failedOrder_;
    Error failure_;
    bool stopping_ = false;
    bool helpers_ = false;  // helper threads run: files go through the queue
    std::vector<std::thread> threads_;
};

// Folders for files that FileWriters' helpers write: a folder is made only
// once no file still being written may be it or one of the folders on its way
// below `root` (a file "f" before "f/g" then fails "f/g" as it does when the
// files are written in order).
class GuardedFolders {
public:
    GuardedFolders(FileWriters& writers, const std::string& root) : writers_(writers), root_(root) {}

    Status make(const std::string& folder);
    FolderMaker& maker() { return folders_; }

private:
    FileWriters& writers_;
    const std::string& root_;
    FolderMaker folders_;
};

}  // namespace nolt
