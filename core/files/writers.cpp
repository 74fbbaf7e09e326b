/*
 * Moves file writes and copies to helper threads through a bounded queue while one calling thread
 * produces the next files. write() and copy() build a job, and enqueue() holds it back until the
 * queue has room and no pending file may have the same name. run() takes jobs in order and
 * performs them without holding the mutex; done() then frees the name and the buffer and records a
 * failure. A recorded failure stays, so later hand-overs return it, and finish() joins the helpers
 * before it reports the result.
 */
#include "core/files/writers.h"

#include <algorithm>
#include <system_error>

#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "core/text/text.h"

namespace nolt {
namespace {

bool isSeparator(unsigned char c) { return c == '/' || c == '\\'; }

// Trims only back to elementStart, so an earlier element or its separator is never touched: "a.
// /b" gives "a/b".
void endElement(std::string& key, std::size_t elementStart) {
    while (key.size() > elementStart && (key.back() == '.' || key.back() == ' ')) key.pop_back();
}

// Creates or truncates the file and writes the bytes; the first error.
Status writeWhole(const std::string& path, int mode, const char* data, std::size_t size,
                  FileWriters::CloseErrors closeErrors) {
    auto file = fs::open(path, fs::OpenMode::WriteTrunc, mode);
    if (!file) return std::unexpected(file.error());
    Status written = size > 0 ? (*file)->write(data, size) : ok();
    // Closed even after a failed write, whose error then takes precedence over the close error.
    Status closed = (*file)->close();
    if (!written) return written;
    if (closeErrors == FileWriters::CloseErrors::Ignore) return ok();
    return closed;
}

}  // namespace

Status FileWriters::perform(const Job& job) {
    if (job.source) return copyFile(*job.source, job.path, job.variant);
    return writeWhole(job.path, job.mode, job.data.get(), job.size, job.closeErrors);
}

std::optional<std::string> sameFileKey(const std::string& path) {
    constexpr char kAny = '\x01';
    // The volume ("C:", "\\server\share") is taken as it stands: its ":" names no stream.
    const std::size_t volume = winpath::volumeName(path).size();
    std::string key = text::toLower(path.substr(0, volume));
    key.reserve(path.size());
    std::size_t elementStart = key.size();
    for (unsigned char c : std::string_view(path).substr(volume)) {
        if (isSeparator(c)) {
            endElement(key, elementStart);
            key += '/';
            elementStart = key.size();
        } else if (c == '~' || c == ':') {
            return std::nullopt;
        } else if (c >= 0x80) {
            if (c >= 0xC0) key += kAny;  // one per character: continuation bytes add nothing
        } else {
            const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
            // The Kelvin sign (bytes E2 84 AA) and "k" both add one placeholder and so match.
            // Unrelated names such as "sit" and "kit" match too, which costs a needless wait but
            // never a wrong order.
            key += (lower == 'i' || lower == 'k' || lower == 's') ? kAny : lower;
        }
    }
    endElement(key, elementStart);
    return key;
}

// bufferBatch_ is computed from buffersLeft_, so buffersLeft_ must stay declared before it. 16
// buffers give a batch of 4; 0 is raised to 1, with a batch of 1.
FileWriters::FileWriters(unsigned threads, std::size_t buffers)
    : buffersLeft_(buffers == 0 ? 1 : buffers), bufferBatch_(std::max<std::size_t>(1, buffersLeft_ / 4)) {
    for (unsigned i = 0; i < threads; ++i) {
        try {
            threads_.emplace_back([this] { run(); });
        } catch (const std::system_error&) {
            break;  // fewer helpers, or none: write() then writes itself
        }
    }
    // Set without the mutex: helpers read it only in done(), after a job was queued, and none can
    // be queued before construction ends.
    helpers_ = !threads_.empty();
}

FileWriters::~FileWriters() { (void)finish(); }  // errors are the caller's to ask for

template <class Ready>
void FileWriters::waitUntil(std::unique_lock<std::mutex>& lock, Wait what, Ready ready) {
    while (!ready()) {
        // Set while the mutex is held, so done() cannot miss a caller about to sleep. One field is
        // enough because only one thread waits here.
        callerWaits_ = what;
        freed_.wait(lock);
        callerWaits_ = Wait::No;
    }
}

bool FileWriters::worthWaking() const {
    // With the queue empty, a full batch may never come together, so each finished file wakes a
    // waiting caller. After a failure every wait is over.
    if (failedOrder_ || queue_.empty()) return callerWaits_ != Wait::No;
    switch (callerWaits_) {
        case Wait::No: return false;
        case Wait::Buffer: return free_.size() >= bufferBatch_;
        case Wait::Space: return queue_.size() <= kMaxQueued / 2;
        case Wait::Name: return true;
    }
    return true;
}

Result<FileWriters::Buffer> FileWriters::buffer() {
    std::unique_lock<std::mutex> lock(mutex_);
    waitUntil(lock, Wait::Buffer, [&] { return failedOrder_ || !free_.empty() || buffersLeft_ > 0; });
    if (failedOrder_) return failed();
    if (!free_.empty()) {
        Buffer b = std::move(free_.back());
        free_.pop_back();
        return b;
    }
    // The buffer is counted under the lock but allocated outside it, so helpers are not held up.
    --buffersLeft_;
    lock.unlock();
    return std::make_unique_for_overwrite<char[]>(kBufferSize);
}

// A path without a key clashes with every pending file, and a pending one clashes with every path,
// so such a file is written with no other pending.
bool FileWriters::mayClash(const std::optional<std::string>& key) const {
    if (pendingAny_ > 0) return true;
    if (!key) return !pending_.empty();
    return pending_.contains(*key);
}

// Nobody is notified: the only thread that waits for a buffer is the one calling this.
void FileWriters::giveBack(Buffer data) {
    if (!data) return;
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(data));
}

Status FileWriters::write(std::string path, int mode, Buffer data, std::size_t size, CloseErrors closeErrors) {
    if (size > kMaxFile) return fail("write " + path + ": too large to hand over");
    Job job;
    job.path = std::move(path);
    job.mode = mode;
    job.closeErrors = closeErrors;
    job.data = std::move(data);
    job.size = size;
    return enqueue(std::move(job));
}

Status FileWriters::copy(std::string source, std::string path, CopyVariant variant) {
    Job job;
    job.path = std::move(path);
    job.source = std::move(source);
    job.variant = variant;
    return enqueue(std::move(job));
}

Status FileWriters::enqueue(Job job) {
    job.key = sameFileKey(job.path);
    std::unique_lock<std::mutex> lock(mutex_);
    if (!helpers_) {
        if (failedOrder_) return failed();
        job.order = next_++;
        // done() locks the mutex itself, so it must be free by then.
        lock.unlock();
        Status st = perform(job);
        done(job, st);
        return st;
    }
    waitUntil(lock, Wait::Space, [&] { return failedOrder_ || queue_.size() < kMaxQueued; });
    // The room found above is still there after this wait, since only this thread adds to the
    // queue.
    waitUntil(lock, Wait::Name, [&] { return failedOrder_ || !mayClash(job.key); });
    if (failedOrder_) {
        if (job.data) free_.push_back(std::move(job.data));
        return failed();
    }
    job.order = next_++;
    if (job.key) ++pending_[*job.key];
    else ++pendingAny_;
    queue_.push_back(std::move(job));
    // A busy helper needs no signal: it looks at the queue again before it sleeps.
    const bool wake = idleHelpers_ > 0;
    lock.unlock();
    if (wake) work_.notify_one();
    return ok();
}

Status FileWriters::waitFor(const std::string& path) {
    const auto key = sameFileKey(path);
    std::unique_lock<std::mutex> lock(mutex_);
    waitUntil(lock, Wait::Name, [&] { return failedOrder_ || !mayClash(key); });
    if (failedOrder_) return failed();
    return ok();
}

void FileWriters::run() {
    for (;;) {
        Job job;
        bool skip = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The queue is checked along with stopping_, so a stop still drains what was handed
            // over.
            while (!stopping_ && queue_.empty()) {
                ++idleHelpers_;
                work_.wait(lock);
                --idleHelpers_;
            }
            if (queue_.empty()) return;  // stopping, and nothing left to write
            job = std::move(queue_.front());
            queue_.pop_front();
            // Everything still queued comes after a failed file: not written.
            skip = failedOrder_.has_value();
        }
        // Skipped jobs pass through done() as well, otherwise their names and buffers would stay
        // taken.
        done(job, skip ? ok() : perform(job));
    }
}

void FileWriters::done(Job& job, const Status& st) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Helpers overlap, so file 5 may fail before file 3 does; the lower order then replaces it
        // and finish() reports file 3.
        if (!st && (!failedOrder_ || job.order < *failedOrder_)) {
            failedOrder_ = job.order;
            failure_ = st.error();
        }
        if (helpers_) {
            if (job.key) {
                auto it = pending_.find(*job.key);
                if (it != pending_.end() && --it->second == 0) pending_.erase(it);
            } else if (pendingAny_ > 0) {
                --pendingAny_;
            }
        }
        if (job.data) free_.push_back(std::move(job.data));
        wake = worthWaking();
    }
    if (wake) freed_.notify_one();
}

Status FileWriters::finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    // Joined without the mutex, which the helpers need to complete their last files. A second
    // finish() finds no threads and returns the same result.
    for (auto& t : threads_) t.join();
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.clear();
    helpers_ = false;  // from here on write() writes itself
    stopping_ = false;
    pending_.clear();
    pendingAny_ = 0;
    if (failedOrder_) return failed();
    return ok();
}

// Waits from the folder upwards, before anything is made: with root "out", "out/a/b" waits for
// "out/a/b" and "out/a", then stops because "out" is no longer than the root. Lengths alone are
// compared, so the folder must be spelled with the root in front.
Status GuardedFolders::make(const std::string& folder) {
    if (folders_.made(folder)) return ok();
    for (std::string p = folder; p.size() > root_.size() && !folders_.made(p);) {
        if (auto st = writers_.waitFor(p); !st) return st;
        std::string up = paths::dir(p);
        if (up.size() >= p.size()) break;  // a root, or "."
        p = std::move(up);
    }
    return folders_.make(folder);
}

}  // namespace nolt
