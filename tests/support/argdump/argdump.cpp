// nolt_argdump: records how it was started, for tests that start programs.
//
// Tests copy this program into temporary installation roots under the names
// of the programs they stand in for (cstrike.exe, hl.exe, NoltUpdater.exe,
// powershell.exe, ...). On start it writes "<own full path>.args.json":
//   {"exe": <own path>, "cwd": <working folder>, "args": [<arguments after the program name>]}
// The file is written under a temporary name and renamed into place, so a
// reader polling for it never sees half of it. If "<own full path>.touch"
// exists, its content is a path that gets written with the text "argdump" (a
// stand-in PowerShell making the file it was asked for). If "<own full
// path>.exit" exists, its integer content is the exit status; otherwise 0.
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/platform/entry.h"
#include "core/platform/fs.h"
#include "core/platform/process.h"

int noltMain(const std::vector<std::string>& args) {
    auto exe = nolt::proc::executablePath();
    if (!exe) return 101;
    auto cwd = nolt::fs::currentDir();

    std::string text;
    try {
        nlohmann::json j;
        j["exe"] = *exe;
        j["cwd"] = cwd ? *cwd : std::string();
        j["args"] = args;
        text = j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    } catch (const std::exception&) {
        return 102;
    }
    const std::string out = *exe + ".args.json";
    const std::string tmp = out + ".tmp";
    if (!nolt::fs::writeFile(tmp, text)) return 103;
    if (!nolt::fs::replaceFile(tmp, out)) return 104;

    if (auto touch = nolt::fs::readFile(*exe + ".touch")) {
        if (!nolt::fs::writeFile(*touch, "argdump")) return 105;
    }

    auto code = nolt::fs::readFile(*exe + ".exit");
    if (!code) return 0;
    return static_cast<int>(std::strtol(code->c_str(), nullptr, 10));
}
