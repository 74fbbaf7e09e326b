/* Test-only interposer (LD_PRELOAD) that ends its process with SIGKILL at the
 * Nth file operation: open, write, rename, unlink, mkdir, fsync, syncfs and their
 * *at / 64 forms. NOLT_KILL_AT=N picks the operation (1-based); with
 * NOLT_COUNT_FILE=path, the number of operations seen is written there at exit.
 * NOLT_FAIL_AT=N makes the Nth operation fail instead, without doing it: a
 * write or fsync with ENOSPC (a disk that fills), any other with EIO.
 * NOLT_FREE_BYTES=N makes statvfs report a volume with N bytes left for the
 * process (a nearly full disk), plus the bytes of the files it removed since
 * it started; nothing is counted for it.
 * NOLT_KILL_SELF_ONLY=1 keeps the programs this process starts out of it: at
 * the first operation LD_PRELOAD, NOLT_KILL_AT, NOLT_FAIL_AT and
 * NOLT_COUNT_FILE leave its environment. */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

extern "C" {

static long seen = 0;
static long killAt = -1;
static long failAt = -1;
static int ready = 0;
static unsigned long long freed = 0;

/* A file about to be removed: its bytes count as free once it is gone. */
static void countFreed(int dir, const char* path, int flags) {
    const char* bytes = getenv("NOLT_FREE_BYTES");
    if (!bytes || !*bytes || (flags & AT_REMOVEDIR)) return;
    struct stat st;
    if (fstatat(dir, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1)
        freed += (unsigned long long)st.st_size;
}
static char countFile[4096];

static void setup(void) {
    if (ready) return;
    ready = 1;
    const char* at = getenv("NOLT_KILL_AT");
    if (at && *at) killAt = atol(at);
    const char* failing = getenv("NOLT_FAIL_AT");
    if (failing && *failing) failAt = atol(failing);
    const char* count = getenv("NOLT_COUNT_FILE");
    if (count) snprintf(countFile, sizeof countFile, "%s", count);
    const char* selfOnly = getenv("NOLT_KILL_SELF_ONLY");
    if (selfOnly && *selfOnly == '1') {
        unsetenv("LD_PRELOAD");
        unsetenv("NOLT_KILL_AT");
        unsetenv("NOLT_FAIL_AT");
        unsetenv("NOLT_COUNT_FILE");
    }
}

/* Counts the operation; true when it is the one to fail (errno is set). */
static int step(int err) {
    setup();
    ++seen;
    if (killAt > 0 && seen == killAt) kill(getpid(), SIGKILL);
    if (failAt > 0 && seen == failAt) {
        errno = err;
        return 1;
    }
    return 0;
}

__attribute__((destructor)) static void report(void) {
    const char* path = ready ? countFile : getenv("NOLT_COUNT_FILE");
    if (!path || !*path) return;
    static int (*real_open)(const char*, int, ...) = nullptr;
    if (!real_open) real_open = reinterpret_cast<int (*)(const char*, int, ...)>(dlsym(RTLD_NEXT, "open"));
    int fd = real_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    char buf[32];
    int n = snprintf(buf, sizeof buf, "%ld\n", seen);
    static ssize_t (*real_write)(int, const void*, size_t) = nullptr;
    if (!real_write) real_write = reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(dlsym(RTLD_NEXT, "write"));
    real_write(fd, buf, (size_t)n);
    close(fd);
}

#define NEXT(name, ...)                  \
    using Fn = __VA_ARGS__;              \
    static Fn real = nullptr;            \
    if (!real) real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name))

// A mode passed through "..." is read as an int. Without a creating flag the result is 0, which
// the real function ignores.
static mode_t modeArg(int flags, va_list ap) {
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char* path, int flags, ...) {
    va_list ap; va_start(ap, flags); mode_t m = modeArg(flags, ap); va_end(ap);
    NEXT("open", int (*)(const char*, int, ...));
    if (step(EIO)) return -1;
    return real(path, flags, m);
}
int open64(const char* path, int flags, ...) {
    va_list ap; va_start(ap, flags); mode_t m = modeArg(flags, ap); va_end(ap);
    NEXT("open64", int (*)(const char*, int, ...));
    if (step(EIO)) return -1;
    return real(path, flags, m);
}
int openat(int dir, const char* path, int flags, ...) {
    va_list ap; va_start(ap, flags); mode_t m = modeArg(flags, ap); va_end(ap);
    NEXT("openat", int (*)(int, const char*, int, ...));
    if (step(EIO)) return -1;
    return real(dir, path, flags, m);
}
ssize_t write(int fd, const void* buf, size_t n) {
    NEXT("write", ssize_t (*)(int, const void*, size_t));
    if (step(ENOSPC)) return -1;
    return real(fd, buf, n);
}
int rename(const char* a, const char* b) {
    NEXT("rename", int (*)(const char*, const char*));
    if (step(EIO)) return -1;
    return real(a, b);
}
int renameat(int da, const char* a, int db, const char* b) {
    NEXT("renameat", int (*)(int, const char*, int, const char*));
    if (step(EIO)) return -1;
    return real(da, a, db, b);
}
int unlink(const char* p) {
    NEXT("unlink", int (*)(const char*));
    if (step(EIO)) return -1;
    countFreed(AT_FDCWD, p, 0);
    return real(p);
}
int unlinkat(int d, const char* p, int f) {
    NEXT("unlinkat", int (*)(int, const char*, int));
    if (step(EIO)) return -1;
    countFreed(d, p, f);
    return real(d, p, f);
}
int rmdir(const char* p) {
    NEXT("rmdir", int (*)(const char*));
    if (step(EIO)) return -1;
    return real(p);
}
int mkdir(const char* p, mode_t m) {
    NEXT("mkdir", int (*)(const char*, mode_t));
    if (step(EIO)) return -1;
    return real(p, m);
}
int mkdirat(int d, const char* p, mode_t m) {
    NEXT("mkdirat", int (*)(int, const char*, mode_t));
    if (step(EIO)) return -1;
    return real(d, p, m);
}
int fsync(int fd) {
    NEXT("fsync", int (*)(int));
    if (step(ENOSPC)) return -1;
    return real(fd);
}
int fdatasync(int fd) {
    NEXT("fdatasync", int (*)(int));
    if (step(ENOSPC)) return -1;
    return real(fd);
}
int syncfs(int fd) {
    NEXT("syncfs", int (*)(int));
    if (step(EIO)) return -1;
    return real(fd);
}

static void nearlyFull(struct statvfs* st) {
    const char* bytes = getenv("NOLT_FREE_BYTES");
    if (!bytes || !*bytes || st->f_frsize == 0) return;
    st->f_bavail = (strtoull(bytes, nullptr, 10) + freed) / st->f_frsize;
}
int statvfs(const char* path, struct statvfs* st) {
    NEXT("statvfs", int (*)(const char*, struct statvfs*));
    int r = real(path, st);
    if (r == 0) nearlyFull(st);
    return r;
}
int statvfs64(const char* path, struct statvfs64* st) {
    NEXT("statvfs64", int (*)(const char*, struct statvfs64*));
    int r = real(path, st);
    // The same layout on 64-bit systems.
    if (r == 0) nearlyFull(reinterpret_cast<struct statvfs*>(st));
    return r;
}

}  // extern "C"
