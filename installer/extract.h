// Archive extraction and game-root detection (installation step 3): unpack the
// base client archive without letting any entry leave the destination, find
// the folder that holds the game, and copy that folder into the root.
#pragma once

#include <string>

#include "core/platform/fs.h"
#include "core/support/result.h"
#include "installer/download.h"

namespace nolt::installer {

// Unpacks every entry of the archive into destination (an existing, empty
// folder), printing "\rExtracting: %3d%%" every 100 entries and at the last,
// then "\n". Refuses an entry that would land outside the destination with
// "unsafe ZIP path: <stored name>".
Status unzipRaw(const std::string& archive, const std::string& destination, const OutputSink& out = consoleSink());

struct GameRoot {
    std::string dir;  // full path of the folder
    std::string exe;  // the executable chosen in it, spelled as listed
    int score = 0;    // its points (see the scoring in extract.cpp)
    int depth = 0;    // path elements below the search root
};

// The best-scoring folder (at most 6 levels below searchRoot) that holds a
// "cstrike" folder and a game executable. The error lists up to 20 of the
// executables found when no folder qualifies.
Result<GameRoot> locateGameRoot(const std::string& searchRoot);

// The visit step of the walk over the game root's tree: recreates `path`'s
// place below installRoot (folders 0755, files with the installer's copyFile).
// `info` is what the walk found for path, or its error, which is returned.
Status copyTree(const std::string& gameRoot, const std::string& installRoot, const std::string& path,
                const Result<fs::FileInfo>& info);

// Walks gameRoot in byte order of names and does copyTree's step for every
// entry, the files copied by helper threads meanwhile (the result is the
// same); the first error stops the walk and is returned.
Status installTree(const std::string& gameRoot, const std::string& installRoot);

}  // namespace nolt::installer
