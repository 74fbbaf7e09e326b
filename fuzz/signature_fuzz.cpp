// The manifest signature check on arbitrary manifests and signature files,
// over the host's crypto (OpenSSL; the Windows build's BCrypt runs only there).
// The input is a manifest, a NUL, then bytes that say what to change. A
// signature of the exact bytes, made with the test key, passes (also with
// white space around its text); any change of a manifest byte, of a signature
// byte, or another key fails; and the rest of the input taken as a signature
// file is judged without a crash.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text/base64.h"
#include "fuzz/fuzz.h"
#include "tests/support/testsign/testsign.h"
#include "updater/signature.h"

namespace {

using namespace nolt;

bool passes(std::string_view sigText, std::string_view manifest, std::string_view key) {
    return static_cast<bool>(updater::checkSignatureText(sigText, manifest, key));
}

std::string text(std::string_view raw) { return base64::encode(raw); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    const auto [manifest, rest] = fuzz::splitAtNul(fuzz::asText(data, size));
    const std::string_view key = testsign::kTestKey.publicBase64;
    const std::string_view otherKey = testsign::kOtherKey.publicBase64;

    // Whatever the rest is as a signature file: an answer, never a crash.
    (void)passes(rest, manifest, key);

    const std::string sig = testsign::signRaw(testsign::kTestKey, manifest);
    NOLT_FUZZ_CHECK(sig.size() == 64, manifest);
    NOLT_FUZZ_CHECK(passes(text(sig), manifest, key), manifest);
    NOLT_FUZZ_CHECK(passes(" \t\r\n" + text(sig) + "\r\n", manifest, key), manifest);
    NOLT_FUZZ_CHECK(!passes(text(sig), manifest, otherKey), manifest);

    // Changes chosen by the rest of the input: a byte position and a nonzero
    // mask from each pair of bytes.
    for (std::size_t i = 0; i + 1 < rest.size() && i < 16; i += 2) {
        const auto where = static_cast<unsigned char>(rest[i]);
        const auto mask = static_cast<unsigned char>(rest[i + 1] == 0 ? 1 : rest[i + 1]);
        std::string badSig = sig;
        badSig[where % badSig.size()] = static_cast<char>(badSig[where % badSig.size()] ^ mask);
        NOLT_FUZZ_CHECK(!passes(text(badSig), manifest, key), manifest, text(badSig));
        if (!manifest.empty()) {
            std::string changed(manifest);
            changed[where % changed.size()] = static_cast<char>(changed[where % changed.size()] ^ mask);
            NOLT_FUZZ_CHECK(!passes(text(sig), changed, key), manifest, changed);
        }
    }
    // One byte more or one less is another manifest as well.
    NOLT_FUZZ_CHECK(!passes(text(sig), std::string(manifest) + " ", key), manifest);
    if (!manifest.empty()) NOLT_FUZZ_CHECK(!passes(text(sig), manifest.substr(0, manifest.size() - 1), key), manifest);
    // A signature cut short or with a byte more is no signature.
    NOLT_FUZZ_CHECK(!passes(text(sig.substr(0, 63)), manifest, key), manifest);
    NOLT_FUZZ_CHECK(!passes(text(sig + "x"), manifest, key), manifest);
    return 0;
}
