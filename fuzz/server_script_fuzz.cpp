// From a monitoring answer to the game's console: the server list, tidied as
// the server stage receives it, becomes nolt_servers.cfg, which is then read
// the way the console reads a script. A NUL ends the text; a line feed, or a
// ";" outside double quotes, ends a command; white space separates words and
// double quotes group them ("//" outside quotes starts a comment). The script
// may hold only alias and echo commands: at most 50 aliases, "nolt_1" to
// "nolt_N" in order, each with one echo after it, and each alias's text,
// read the same way when it runs, is exactly one "connect" command.
//
// The input is tried as the JSON answer, and also split into records by RS
// (0x1E) and into name, host, port and mode by US (0x1F), so that any bytes
// reach the script's fields.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/records.h"
#include "fuzz/fuzz.h"
#include "launcher/server_stage.h"

namespace {

using namespace nolt;

constexpr std::size_t kLongestLine = 1024;

bool space(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Commands of a script text, split as the console does: at a NUL the text
// ends, at LF and at a ";" outside quotes a command ends.
std::vector<std::string> commandsOf(std::string_view script) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (char c : script) {
        if (c == '\0') break;
        if (c == '"') quoted = !quoted;
        if (c == '\n' || (c == ';' && !quoted)) {
            out.push_back(cur);
            cur.clear();
            quoted = false;
            continue;
        }
        cur += c;
    }
    out.push_back(cur);
    return out;
}

// The words of one command: a quoted word runs to the next quote (or the
// end), "//" outside quotes ends the command.
std::vector<std::string> wordsOf(std::string_view command) {
    std::vector<std::string> words;
    std::size_t i = 0;
    for (;;) {
        while (i < command.size() && space(command[i])) ++i;
        if (i >= command.size()) break;
        if (command.compare(i, 2, "//") == 0) break;
        std::string w;
        if (command[i] == '"') {
            ++i;
            while (i < command.size() && command[i] != '"') w += command[i++];
            if (i < command.size()) ++i;
        } else {
            while (i < command.size() && !space(command[i]) && command[i] != '"') w += command[i++];
        }
        words.push_back(w);
    }
    return words;
}

void checkScript(const std::vector<Server>& servers) {
    const std::string script = launcher::serverCfgText(servers);
    NOLT_FUZZ_CHECK(script.find('\0') == std::string::npos, script);
    std::size_t lineStart = 0;
    for (std::size_t nl = script.find('\n'); nl != std::string::npos; nl = script.find('\n', lineStart)) {
        NOLT_FUZZ_CHECK(nl - lineStart < kLongestLine, script.substr(lineStart, nl - lineStart));
        lineStart = nl + 1;
    }

    int aliases = 0, echoes = 0;
    for (const std::string& command : commandsOf(script)) {
        const auto words = wordsOf(command);
        if (words.empty()) continue;
        if (words[0] == "echo") {
            NOLT_FUZZ_CHECK(words.size() == 2, command);
            ++echoes;
            NOLT_FUZZ_CHECK(echoes == aliases || (aliases == 0 && echoes == 1), command);
            continue;
        }
        NOLT_FUZZ_CHECK(words[0] == "alias" && words.size() == 3, command);
        ++aliases;
        NOLT_FUZZ_CHECK(aliases <= 50 && echoes == aliases - 1, command);
        NOLT_FUZZ_CHECK(words[1] == "nolt_" + std::to_string(aliases), command);
        // What the alias runs.
        int connects = 0;
        for (const std::string& inner : commandsOf(words[2])) {
            const auto innerWords = wordsOf(inner);
            if (innerWords.empty()) continue;
            NOLT_FUZZ_CHECK(innerWords[0] == "connect", command);
            ++connects;
        }
        NOLT_FUZZ_CHECK(connects == 1, command);
    }
    NOLT_FUZZ_CHECK(echoes == aliases || (aliases == 0 && echoes == 1), script);
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    for (std::size_t at = 0;;) {
        const std::size_t next = s.find(sep, at);
        parts.push_back(s.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
        if (next == std::string_view::npos) break;
        at = next + 1;
    }
    return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 262144) return 0;
    const std::string_view in = fuzz::asText(data, size);

    if (auto parsed = parseServerList(in)) {
        launcher::tidyServerFields(*parsed);
        checkScript(*parsed);
    }

    std::vector<Server> servers;
    for (std::string_view record : split(in, '\x1e')) {
        const auto f = split(record, '\x1f');
        Server s;
        s.Name = std::string(f[0]);
        if (f.size() > 1) s.Host = std::string(f[1]);
        if (f.size() > 2) {
            std::uint64_t port = 0;
            for (char c : f[2]) port = port * 31 + static_cast<unsigned char>(c);  // any value, wrapped
            s.Port = static_cast<std::int64_t>(port);
        }
        if (f.size() > 3) s.Mode = std::string(f[3]);
        servers.push_back(std::move(s));
    }
    launcher::tidyServerFields(servers);
    checkScript(servers);
    return 0;
}
