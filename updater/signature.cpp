#include "updater/signature.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "core/platform/signature.h"
#include "core/text/base64.h"

namespace nolt::updater {

namespace {

// A signature file is 88 characters and perhaps a line end; anything much
// longer is not one.
constexpr std::size_t kSignatureLimit = 4096;

std::string_view trimAsciiSpace(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decodeExactly(std::string_view text) {
    auto bytes = base64::decode(text);
    if (!bytes || bytes->size() != N) return std::nullopt;
    std::array<std::uint8_t, N> out{};
    std::memcpy(out.data(), bytes->data(), N);
    return out;
}

}  // namespace

Status checkManifestSignature(const http::Request& request, std::string_view manifest, std::string_view publicKey) {
    std::string body;
    {
        auto response = http::get(request);
        if (!response) return wrap("manifest signature missing: ", response.error());
        int status = (*response)->status();
        if (status < 200 || status > 299) return fail("manifest signature missing: HTTP " + (*response)->statusText());
        auto read = http::readBody(**response, kSignatureLimit);
        if (!read) return wrap("manifest signature missing: ", read.error());
        body = std::move(*read);
    }
    return checkSignatureText(body, manifest, publicKey);
}

Status checkSignatureText(std::string_view signatureText, std::string_view manifest, std::string_view publicKey) {
    auto key = decodeExactly<signature::kP256PublicKeySize>(publicKey);
    // The key's form is checked when the program is configured; a value that
    // still does not decode is a broken build, and nothing it signs is trusted.
    if (!key) return fail("manifest signature invalid: the built-in signing key is not a P-256 point");
    auto sig = decodeExactly<signature::kP256SignatureSize>(trimAsciiSpace(signatureText));
    if (!sig) return fail("manifest signature invalid");
    auto verdict = signature::verifyP256Sha256(*key, manifest, *sig);
    if (!verdict) return wrap("manifest signature invalid: ", verdict.error());
    if (!*verdict) return fail("manifest signature invalid");
    return ok();
}

}  // namespace nolt::updater
