// Process locks on POSIX systems: flock() on a descriptor of this process only.
#include "core/platform/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "core/paths/paths.h"
#include "core/platform/fs.h"

namespace nolt::lock {
namespace {

class FdHolder final : public Lock::Holder {
public:
    // `removeOnRelease`: the file goes with the lock (still held while it is
    // unlinked, so a waiting taker sees that its file is gone and tries anew).
    FdHolder(int fd, std::string removeOnRelease) : fd_(fd), path_(std::move(removeOnRelease)) {}
    ~FdHolder() override {
        if (!path_.empty()) ::unlink(path_.c_str());
        ::close(fd_);
    }

private:
    int fd_;
    std::string path_;
};

constexpr int kLockAttempts = 8;

std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// One attempt: the file at `path` opened (created when missing) and locked.
// `stale` is set when the locked file is no longer the one at `path` (its
// holder removed it on release): the caller tries again.
Result<Lock> lockOnce(const std::string& path, bool removeOnRelease, bool& stale) {
    stale = false;
    int fd;
    do {
        // Close-on-exec: a started program must not inherit the lock.
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail("lock " + path + ": " + std::strerror(errno));
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return Lock();
        return fail("lock " + path + ": " + std::strerror(err));
    }
    struct stat mine {}, named {};
    if (removeOnRelease && (::fstat(fd, &mine) != 0 || ::stat(path.c_str(), &named) != 0 ||
                            mine.st_ino != named.st_ino || mine.st_dev != named.st_dev)) {
        ::close(fd);
        stale = true;
        return Lock();
    }
    return Lock(std::make_unique<FdHolder>(fd, removeOnRelease ? path : std::string()));
}

Result<Lock> lockFile(const std::string& path, bool removeOnRelease) {
    if (path.find('\0') != std::string::npos) return fail("lock " + path + ": " + std::strerror(EINVAL));
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        bool stale = false;
        auto got = lockOnce(path, removeOnRelease, stale);
        if (!stale) return got;
    }
    return Lock();  // it keeps changing hands: someone holds it
}

}  // namespace

Result<Lock> tryLockFile(const std::string& path) { return lockFile(path, false); }

Result<Lock> tryLockInstance(const std::string& root) {
    auto full = fs::absolute(root);
    if (!full) return std::unexpected(full.error());
    char name[64];
    std::snprintf(name, sizeof name, "noltcs-instance-%016llx.lock",
                  static_cast<unsigned long long>(fnv1a(*full)));
    // Nothing is left in the temporary folder once the last holder ends normally.
    return lockFile(paths::join(fs::tempDir(), name), true);
}

}  // namespace nolt::lock
