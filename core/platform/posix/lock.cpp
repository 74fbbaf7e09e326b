// Process locks on POSIX systems: flock() on a descriptor of this process only.
#include "core/platform/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/paths/paths.h"
#include "core/platform/fs.h"

namespace nolt::lock {
namespace {

class FdHolder final : public Lock::Holder {
public:
    explicit FdHolder(int fd) : fd_(fd) {}
    ~FdHolder() override { ::close(fd_); }

private:
    int fd_;
};

std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

Result<Lock> tryLockFile(const std::string& path) {
    if (path.find('\0') != std::string::npos) return fail("lock " + path + ": " + std::strerror(EINVAL));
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
    return Lock(std::make_unique<FdHolder>(fd));
}

Result<Lock> tryLockInstance(const std::string& root) {
    auto full = fs::absolute(root);
    if (!full) return std::unexpected(full.error());
    char name[64];
    std::snprintf(name, sizeof name, "noltcs-instance-%016llx.lock",
                  static_cast<unsigned long long>(fnv1a(*full)));
    return tryLockFile(paths::join(fs::tempDir(), name));
}

}  // namespace nolt::lock
