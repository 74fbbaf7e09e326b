// The theme's text transforms on arbitrary menu and scheme texts. Both menu
// modes settle: after two runs a third changes nothing, the menu holds its
// one block right after its first "{", and no text of the menu outside the
// markers is lost or moved into a block. The configuration step's name-line
// rule, on the same texts, changes nothing when it finds no name line.
//
// The first byte chooses the transforms ('m' the menu modes, 's' the scheme
// recolouring, 'n' the name lines; another byte by its value), the rest is the
// text: files of the game's size (a few KB) then cost one kind of pass each.
#include <cstdint>
#include <string>

#include "core/theme/theme.h"
#include "fuzz/fuzz.h"
#include "installer/config_step.h"

namespace {

using namespace nolt;

constexpr std::string_view kEnd = "// NOLTCS_MENU_END";

std::size_t countOf(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string_view::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

std::string withoutWhitespace(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') out.push_back(c);
    return out;
}

// The text with the block that follows its first "{" taken out.
std::string withoutInsertedBlock(const std::string& text, const std::string& block) {
    const std::size_t brace = text.find('{');
    NOLT_FUZZ_CHECK(brace != std::string::npos && text.compare(brace + 1, block.size(), block) == 0, text);
    return text.substr(0, brace + 1) + text.substr(brace + 1 + block.size());
}

void launcherMode(std::string_view in) {
    const std::string block = theme::menuBlock();
    auto once = theme::patchNoltMenuText(in);
    if (!once) return;
    auto twice = theme::patchNoltMenuText(*once);
    NOLT_FUZZ_CHECK(twice, in, *once);
    auto thrice = theme::patchNoltMenuText(*twice);
    NOLT_FUZZ_CHECK(thrice && *thrice == *twice, in, *twice);
    NOLT_FUZZ_CHECK(countOf(*twice, block) == 1, in, *twice);
    // The second run only takes out the first run's block (and whitespace).
    NOLT_FUZZ_CHECK(withoutWhitespace(withoutInsertedBlock(*twice, block)) ==
                        withoutWhitespace(withoutInsertedBlock(*once, block)),
                    in, *once, *twice);
    // Without end markers nothing of the menu is taken out at all.
    if (in.find(kEnd) == std::string_view::npos) {
        NOLT_FUZZ_CHECK(withoutWhitespace(withoutInsertedBlock(*once, block)) == withoutWhitespace(in), in, *once);
    }
}

void installerMode(std::string_view in) {
    const std::string block = theme::menuBlock();
    auto once = theme::patchGameMenuText(in);
    if (!once) {
        NOLT_FUZZ_CHECK(in.find('{') == std::string_view::npos, in);
        return;
    }
    if (in.find(theme::kMenuBeginMarker) != std::string_view::npos) {
        NOLT_FUZZ_CHECK(!once->changed && once->text == in, in);
        return;
    }
    NOLT_FUZZ_CHECK(once->changed && withoutInsertedBlock(once->text, block) == in, in, once->text);
    auto twice = theme::patchGameMenuText(once->text);
    NOLT_FUZZ_CHECK(twice && !twice->changed && twice->text == once->text, in);
    // The launcher takes over an installer-patched menu and settles too.
    launcherMode(once->text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 16384) return 0;  // menus and schemes of the game are a few KB
    const char choice = static_cast<char>(data[0]);
    const std::string_view in = fuzz::asText(data + 1, size - 1);
    const int kind = choice == 'm' ? 0 : choice == 's' ? 1 : choice == 'n' ? 2 : data[0] % 3;
    if (kind == 0) {
        installerMode(in);
        launcherMode(in);
    } else if (kind == 1) {
        (void)theme::patchNoltSchemeText(in);
        (void)theme::recolorSchemeText(in);
    } else {
        const auto names = installer::replaceNameLines(in, "name \"Nolt | Gamer\"");
        if (!names.matched) NOLT_FUZZ_CHECK(names.text == in, in);
    }
    return 0;
}
