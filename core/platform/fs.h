// File-system services. Paths are UTF-8 in the platform's own form (on Windows
// backslash-separated, on the host POSIX paths). Permission bits follow the
// product's convention: on Windows a mode without the owner-write bit (0200)
// sets the read-only attribute, everything else is ignored. A failure carries
// the system's message and, where the system says so, ErrorCode::NotFound or
// ErrorCode::AlreadyExists (the same on both systems).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/result.h"

namespace nolt::fs {

struct FileInfo {
    bool isDir = false;
    bool isLink = false;   // only ever set by lstat()
    std::int64_t size = 0;
    // The last-write time in nanoseconds since 1970 (the system's own clock,
    // in its own precision): for comparing two files of one volume.
    std::int64_t modified = 0;
};

// Examine a path, following links. Fails (with the system's message) when the
// path does not exist or cannot be examined.
Result<FileInfo> stat(const std::string& path);
// Examine a path without following a final link or junction.
Result<FileInfo> lstat(const std::string& path);
// True when stat() fails because the path does not exist (as opposed to any
// other failure).
bool isNotFound(const std::string& path);

struct DirEntry {
    std::string name;      // as stored on disk
    bool isDir = false;    // from the listing itself; a link counts as not a folder
    bool isLink = false;
    // The size lstat() would report, when the listing itself carries it (a
    // Windows listing does, a POSIX directory read does not). With it a caller
    // has everything lstat() tells without examining the entry again.
    std::optional<std::int64_t> size;
    // The read-only attribute, from a Windows listing (false on POSIX systems,
    // where files carry none).
    bool readOnly = false;
};

// The entries of a folder, without "." and "..", sorted by name in byte order.
Result<std::vector<DirEntry>> listDir(const std::string& path);

// Create a folder and its missing parents with the given mode. Succeeds when
// the folder already exists; fails when the path (or a parent) is a file.
Status makeDirs(const std::string& path, int mode = 0755);
Status rename(const std::string& from, const std::string& to);
// Rename `from` over an existing `to` in one step (same volume). The file in
// `to`'s place keeps `to`'s permission bits, as rewriting it in place would
// (the executable bit on the host; Windows' read-only attribute instead makes
// the replace fail).
Status replaceFile(const std::string& from, const std::string& to);
Status removeFile(const std::string& path);
// Gives `to` the permission bits of `from` (the executable bit on the host;
// nothing on Windows, where files carry no permission bits to keep).
Status copyPermissions(const std::string& from, const std::string& to);
// Remove a path with everything in it; read-only files included. Never follows
// links or junctions: a link is removed itself, not what it points to.
Status removeAll(const std::string& path);

// Which file a path names: the same volume and file number is the same file,
// whatever name leads to it (a short 8.3 name, a hard link).
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool operator==(const FileId&) const = default;
};
// The identity of the path itself (a final link or junction is not followed).
Result<FileId> fileId(const std::string& path);

// The bytes this program may still write on the volume that holds `path` (a
// folder): GetDiskFreeSpaceExW / statvfs.
Result<std::uint64_t> freeSpace(const std::string& path);

// Makes an existing file (or link) ready to be replaced or removed by this
// program now: on Windows a read-only attribute is cleared and the file must
// open for writing and deleting; held open by another program without sharing,
// it fails with ErrorCode::InUse (and keeps its attribute). On POSIX systems,
// where an open file never stops a rename or a removal and a file's own
// permission bits do not either, the folder that holds it must let this
// program change its entries. `listedWritable`: a listing has just shown the
// file without the read-only attribute, which spares examining it first (it
// is examined still where the file then refuses to open).
Status prepareToReplace(const std::string& path, bool listedWritable = false);

// Read a whole file / write a whole file (create or truncate, one write).
Result<std::string> readFile(const std::string& path);
Status writeFile(const std::string& path, std::string_view data, int mode = 0644);

enum class OpenMode {
    Read,         // read only, must exist
    WriteTrunc,   // write only, create or truncate
    ReadWriteTrunc,  // read and write, create or truncate
    Append,       // write only, create, append
    CreateNew,    // write only; fails when the path exists (O_EXCL / CREATE_NEW)
};

// An open file. Closed by the destructor when close() was not called.
class File {
public:
    virtual ~File() = default;
    // Reads up to n bytes; 0 means end of file.
    virtual Result<std::size_t> read(void* buf, std::size_t n) = 0;
    // Reads up to n bytes at an absolute offset without moving the position.
    virtual Result<std::size_t> readAt(std::uint64_t offset, void* buf, std::size_t n) = 0;
    // Writes all n bytes or fails.
    virtual Status write(const void* buf, std::size_t n) = 0;
    virtual Result<std::uint64_t> size() = 0;
    // Flushes the file's data to the disk (fsync / FlushFileBuffers).
    virtual Status sync() = 0;
    // Closes the file and reports a failure of closing (e.g. delayed write errors).
    virtual Status close() = 0;
};

Result<std::unique_ptr<File>> open(const std::string& path, OpenMode mode, int perm = 0644);

// The system temporary folder (on Windows GetTempPathW without the trailing separator).
std::string tempDir();
// Create a new, uniquely named folder in the system temporary folder whose name
// begins with `prefix`; returns its full path.
Result<std::string> makeTempDir(const std::string& prefix);
Result<std::string> currentDir();
// Resolve against the current folder with the system's full-path resolution,
// then clean lexically.
Result<std::string> absolute(const std::string& path);
// The final path of an existing file or folder with every link, junction and
// "..", resolved by the system (realpath / GetFinalPathNameByHandleW, in the
// ordinary drive-letter or UNC form).
Result<std::string> finalPath(const std::string& path);

}  // namespace nolt::fs
