// File-system services on POSIX systems (the development host).
#include "core/platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "core/paths/paths.h"

namespace nolt::fs {
namespace {

// ENOTDIR counts as "not found" where it means a file stands where the path
// needs a folder on its way (open, stat, mkdir of "file/x"); where it would say
// that the path itself is no folder (opendir) the caller decides.
ErrorCode codeOf(int err) {
    // Codes outside these three become Other, so the EINVAL given for a path with a zero character
    // reads as Other and not as a missing file.
    switch (err) {
        case ENOENT:
        case ENOTDIR: return ErrorCode::NotFound;
        case EEXIST: return ErrorCode::AlreadyExists;
        default: return ErrorCode::Other;
    }
}

// Takes the error number as an argument because later calls may change errno. A failed open of
// /a/b gives "open /a/b: No such file or directory". This overload lets the caller override the
// code that codeOf() would pick.
std::unexpected<Error> sysFail(const char* op, const std::string& path, int err, ErrorCode code) {
    return fail(std::string(op) + " " + path + ": " + std::strerror(err), code);
}

std::unexpected<Error> sysFail(const char* op, const std::string& path, int err) {
    return sysFail(op, path, err, codeOf(err));
}

// The system reads a path up to its first zero character, so a path holding
// one would name a shorter path; such paths are refused.
bool hasZero(const std::string& path) { return path.find('\0') != std::string::npos; }

// Deleters for unique_ptr: a folder listing and memory the C library handed out.
struct CloseDir {
    void operator()(DIR* dir) const { (void)::closedir(dir); }
};
struct FreeMemory {
    void operator()(void* p) const { std::free(p); }
};

// isLink can be true only for data from lstat(), since stat() follows links. The time is in
// nanoseconds since the epoch: 2 s and 5 ns give 2000000005.
FileInfo infoOf(const struct stat& st) {
    FileInfo info;
    info.isDir = S_ISDIR(st.st_mode);
    info.isLink = S_ISLNK(st.st_mode);
    info.size = static_cast<std::int64_t>(st.st_size);
    info.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return info;
}

// Owns the descriptor from construction on. After close() fd_ is -1, and every operation except
// close() then fails with "file is closed" instead of touching a number the system may have given
// to another file.
class PosixFile final : public File {
public:
    PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    // A close error is lost here; a caller that must know about it calls close() first.
    ~PosixFile() override {
        if (fd_ >= 0) ::close(fd_);
    }

    // May return fewer bytes than asked for, and 0 at the end of the file. A call that a signal
    // interrupts before any byte arrives is repeated.
    Result<std::size_t> read(void* buf, std::size_t n) override {
        if (fd_ < 0) return fail("read " + path_ + ": file is closed");
        for (;;) {
            ssize_t got = ::read(fd_, buf, n);
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) return sysFail("read", path_, errno);
        }
    }

    Result<std::size_t> readAt(std::uint64_t offset, void* buf, std::size_t n) override {
        if (fd_ < 0) return fail("read " + path_ + ": file is closed");
        for (;;) {
            // pread leaves the file position alone, so readAt() calls can be mixed with read()
            // without disturbing where the next read() continues.
            ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(offset));
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) return sysFail("read", path_, errno);
        }
    }

    // Returns ok only when all n bytes have been handed to the system. After an error part of the
    // data may already be in the file.
    Status write(const void* buf, std::size_t n) override {
        if (fd_ < 0) return fail("write " + path_ + ": file is closed");
        const char* p = static_cast<const char*>(buf);
        while (n > 0) {
            ssize_t put = ::write(fd_, p, n);
            if (put < 0) {
                if (errno == EINTR) continue;
                return sysFail("write", path_, errno);
            }
            // The system may take less than it was offered: if 4 of 10 bytes go out, the next
            // round starts at byte 4 with 6 left.
            p += put;
            n -= static_cast<std::size_t>(put);
        }
        return ok();
    }

    Result<std::uint64_t> size() override {
        if (fd_ < 0) return fail("stat " + path_ + ": file is closed");
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return sysFail("stat", path_, errno);
        return static_cast<std::uint64_t>(st.st_size);
    }

    Status sync() override {
        if (fd_ < 0) return fail("sync " + path_ + ": file is closed");
        if (::fsync(fd_) != 0) return sysFail("sync", path_, errno);
        return ok();
    }

    Status close() override {
        // Closing a second time is a success that does nothing.
        if (fd_ < 0) return ok();
        int fd = fd_;
        // Cleared before the call, so that even when closing fails neither the destructor nor a
        // second close() touches the number again.
        fd_ = -1;
        // Never retry close(): on Linux the descriptor is gone even on EINTR.
        if (::close(fd) != 0) return sysFail("close", path_, errno);
        return ok();
    }

private:
    int fd_;
    std::string path_;
};

// Removes a file, a link or a whole folder, depth first, because rmdir accepts only an empty
// folder. A missing path counts as removed. The first failure stops the walk, and what was deleted
// until then stays deleted.
Status removeTree(const std::string& path) {
    if (hasZero(path)) return sysFail("remove", path, EINVAL);

    struct stat st {};
    // lstat, not stat: a link to a folder must be unlinked itself, or the walk would empty the
    // folder it points to.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return ok();
        return sysFail("lstat", path, errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        // ENOENT here means something else removed the entry since the lstat, which is the result
        // wanted anyway.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return sysFail("remove", path, errno);
        return ok();
    }
    // The listing is complete and its handle closed before the recursion starts, so deep trees do
    // not pile up open descriptors.
    auto entries = listDir(path);
    if (!entries) {
        // A folder we may not list (e.g. mode 0): make it accessible and retry once.
        (void)::chmod(path.c_str(), 0700);  // best effort: the second listing tells
        entries = listDir(path);
        if (!entries) return std::unexpected(entries.error());
    }
    for (const auto& e : *entries) {
        auto st2 = removeTree(path + "/" + e.name);
        if (!st2) return st2;
    }
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return sysFail("remove", path, errno);
    return ok();
}

}  // namespace

// Follows links: describes the target, and a link whose target is missing gives NotFound.
Result<FileInfo> stat(const std::string& path) {
    if (hasZero(path)) return sysFail("stat", path, EINVAL);

    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return sysFail("stat", path, errno);
    return infoOf(st);
}

// Describes the link itself, so a link with a missing target still succeeds.
Result<FileInfo> lstat(const std::string& path) {
    if (hasZero(path)) return sysFail("lstat", path, EINVAL);

    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return sysFail("lstat", path, errno);
    return infoOf(st);
}

Result<std::vector<DirEntry>> listDir(const std::string& path) {
    if (hasZero(path)) return sysFail("open", path, EINVAL);

    std::unique_ptr<DIR, CloseDir> dir(::opendir(path.c_str()));
    if (!dir) {
        // Saved at once, since the stat() below may overwrite errno.
        const int err = errno;
        // ENOTDIR: a file on the way (not found) or the path itself is a file.
        struct stat st {};
        if (err == ENOTDIR && ::stat(path.c_str(), &st) == 0) return sysFail("open", path, err, ErrorCode::Other);
        return sysFail("open", path, err);
    }
    std::vector<DirEntry> out;
    for (;;) {
        // readdir returns null both at the end and on an error; only an errno that was zero before
        // the call tells them apart.
        errno = 0;
        struct dirent* ent = ::readdir(dir.get());
        if (!ent) {
            // Read before the folder is closed, because closedir may set errno itself.
            int err = errno;
            dir.reset();
            if (err != 0) return sysFail("readdir", path, err);
            break;
        }
        std::string name = ent->d_name;
        if (name == "." || name == "..") continue;
        DirEntry e;
        e.name = name;
        unsigned char type = ent->d_type;
        // Some file systems do not report a type in the listing. The entry is then looked up by
        // itself; if that fails too, it stays in the list as neither folder nor link.
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::lstat((path + "/" + name).c_str(), &st) == 0) {
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            }
        }
        e.isDir = type == DT_DIR;
        e.isLink = type == DT_LNK;
        out.push_back(std::move(e));
    }
    // readdir gives no particular order; sorting by name makes the result repeatable.
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
}

// Creates the missing folders from the top down: for "a/b/c" the calls go down to "a", then make
// "a", "a/b" and "a/b/c". An existing folder is a success and keeps its mode; new ones get `mode`
// less the umask.
Status makeDirs(const std::string& path, int mode) {
    if (hasZero(path)) return sysFail("mkdir", path, EINVAL);

    if (path.empty()) return fail("mkdir : empty path");
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return ok();
        return sysFail("mkdir", path, ENOTDIR, ErrorCode::AlreadyExists);  // a file has the name
    }
    // Create the parent first.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    std::size_t slash = p.find_last_of('/');
    // A slash at position 0 means the parent is the root, which needs no creating; no slash at all
    // means the current folder.
    if (slash != std::string::npos && slash > 0) {
        auto parent = makeDirs(p.substr(0, slash), mode);
        if (!parent) return parent;
    }
    if (::mkdir(p.c_str(), static_cast<mode_t>(mode)) != 0) {
        int err = errno;
        // Another process may create the folder between the stat and the mkdir; that is as good as
        // having made it here.
        if (err == EEXIST && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ok();
        return sysFail("mkdir", path, err);
    }
    return ok();
}

Status rename(const std::string& from, const std::string& to) {
    if (hasZero(from) || hasZero(to)) return sysFail("rename", from + " " + to, EINVAL);

    if (::rename(from.c_str(), to.c_str()) != 0) return sysFail("rename", from + " " + to, errno);
    return ok();
}

Status replaceFile(const std::string& from, const std::string& to) {
    if (hasZero(from) || hasZero(to)) return sysFail("rename", from + " " + to, EINVAL);

    struct stat st {};
    // `from` takes over the mode of the file it replaces before the rename, so `to` does not
    // appear under its name with the wrong mode. The mask drops the file type: 0100644 becomes
    // 0644. A failed chmod does not stop the replacement.
    if (::stat(to.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) (void)::chmod(from.c_str(), st.st_mode & 07777);
    if (::rename(from.c_str(), to.c_str()) != 0) return sysFail("rename", from + " " + to, errno);
    return ok();
}

Status copyPermissions(const std::string& from, const std::string& to) {
    if (hasZero(from) || hasZero(to)) return sysFail("chmod", to, EINVAL);
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0) return sysFail("stat", from, errno);
    if (::chmod(to.c_str(), st.st_mode & 07777) != 0) return sysFail("chmod", to, errno);
    return ok();
}

// Unlike removeAll(), reports a missing file as an error (NotFound).
Status removeFile(const std::string& path) {
    if (hasZero(path)) return sysFail("remove", path, EINVAL);

    if (::unlink(path.c_str()) != 0) return sysFail("remove", path, errno);
    return ok();
}

Status removeAll(const std::string& path) { return removeTree(path); }

Result<FileId> fileId(const std::string& path) {
    if (hasZero(path)) return sysFail("lstat", path, EINVAL);
    struct stat st {};
    // lstat gives a link an identity of its own, different from its target's. Device and inode
    // together are needed, as inode numbers repeat across file systems.
    if (::lstat(path.c_str(), &st) != 0) return sysFail("lstat", path, errno);
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Result<std::uint64_t> freeSpace(const std::string& path) {
    if (hasZero(path)) return sysFail("statvfs", path, EINVAL);
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) return sysFail("statvfs", path, errno);
    // f_bavail leaves out blocks reserved for privileged users, and f_frsize is its unit: 1000
    // blocks of 4096 bytes give 4096000. Both are widened before multiplying, so the product is
    // computed in 64 bits.
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

Status prepareToReplace(const std::string& path, bool) {
    if (hasZero(path)) return sysFail("open", path, EINVAL);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return sysFail("open", path, errno);
    const std::string parent = posixpath::dir(path);
    // A rename changes the folder's entries, so write and search permission on the parent matters,
    // not the file's own mode.
    if (::access(parent.c_str(), W_OK | X_OK) != 0) return sysFail("open", path, errno);
    return ok();
}

Result<std::unique_ptr<File>> open(const std::string& path, OpenMode mode, int perm) {
    if (hasZero(path)) return sysFail("open", path, EINVAL);

    // Keeps the descriptor from leaking into programs this process executes.
    int flags = O_CLOEXEC;
    switch (mode) {
        case OpenMode::Read: flags |= O_RDONLY; break;
        case OpenMode::WriteTrunc: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
        case OpenMode::ReadWriteTrunc: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
        case OpenMode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
        // O_EXCL makes the check and the creation one step: an existing name, even a dangling
        // link, fails with AlreadyExists.
        case OpenMode::CreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), flags, static_cast<mode_t>(perm));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return sysFail("open", path, errno);
    if (mode == OpenMode::Read) {
        // Reading a folder would fail only at read(); say so at open like Windows does.
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            return sysFail("open", path, EISDIR);
        }
    }
    return std::unique_ptr<File>(new PosixFile(fd, path));
}

std::string tempDir() {
    const char* t = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string dir = (t && *t) ? t : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// Returns the new folder's path; removing it is left to the caller. mkdir itself tests whether a
// name is free, so two processes cannot both get the same folder.
Result<std::string> makeTempDir(const std::string& prefix) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    std::mt19937_64 rng((static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^ static_cast<std::uint64_t>(::getpid()));
    std::string base = tempDir() + "/" + prefix;
    int lastErr = EEXIST;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = base;
        // sizeof counts the closing zero, hence 37 - 1 = 36 characters to pick from.
        for (int i = 0; i < 10; ++i) name += alphabet[rng() % (sizeof alphabet - 1)];
        if (::mkdir(name.c_str(), 0700) == 0) return name;
        lastErr = errno;
        // Only a taken name is worth another try; a missing or unwritable parent would fail all
        // 100 attempts alike.
        if (lastErr != EEXIST) return sysFail("mkdir", name, lastErr);
    }
    return sysFail("mkdir", base + "*", lastErr);
}

Result<std::string> currentDir() {
    std::string buf(4096, '\0');
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) {
            // Cuts the buffer down to the path, dropping the zeros after it.
            buf.resize(std::strlen(buf.c_str()));
            return buf;
        }
        if (errno != ERANGE) return fail(std::string("getcwd: ") + std::strerror(errno));
        // ERANGE means the path did not fit: 4096 bytes become 8192, and so on.
        buf.resize(buf.size() * 2);
    }
}

Result<std::string> absolute(const std::string& path) {
    if (hasZero(path)) return sysFail("abs", path, EINVAL);

    if (!path.empty() && path[0] == '/') return posixpath::clean(path);
    auto cwd = currentDir();
    if (!cwd) return cwd;
    return posixpath::clean(*cwd + "/" + path);
}

// Resolves every link through the file system, so unlike absolute() it fails when the path does
// not exist.
Result<std::string> finalPath(const std::string& path) {
    if (hasZero(path)) return sysFail("resolve", path, EINVAL);
    // Given a null buffer, realpath allocates the result with malloc, which is why it is released
    // with free.
    std::unique_ptr<char, FreeMemory> resolved(::realpath(path.c_str(), nullptr));
    if (!resolved) return sysFail("resolve", path, errno);
    return std::string(resolved.get());
}

}  // namespace nolt::fs
