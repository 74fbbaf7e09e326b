// Locks between processes that the system releases when their holder ends,
// however it ends: a killed process never leaves anything locked.
#pragma once

#include <memory>
#include <string>

#include "core/support/result.h"

namespace nolt::lock {

// A lock taken by this process, or nothing (another process holds it).
// Released by release() or the destructor.
class Lock {
public:
    class Holder {
    public:
        virtual ~Holder() = default;
    };

    Lock() = default;
    explicit Lock(std::unique_ptr<Holder> holder) : holder_(std::move(holder)) {}

    bool held() const { return holder_ != nullptr; }
    void release() { holder_.reset(); }

private:
    std::unique_ptr<Holder> holder_;
};

// The lock of one installation root, named after its full path (on Windows a
// mutex in the session's Local\ namespace, folded for case; on the host an
// flock on a file in the temporary folder). Taken without waiting: a Lock that
// is not held() means another process holds it now.
Result<Lock> tryLockInstance(const std::string& root);

// An exclusive lock on the file at `path` (created when missing), taken without
// waiting; not held() when another process holds it.
Result<Lock> tryLockFile(const std::string& path);

}  // namespace nolt::lock
