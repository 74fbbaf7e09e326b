// The detached signature of the update manifest, for builds that carry the
// publisher's public key.
#pragma once

#include <string_view>

#include "core/platform/http.h"
#include "core/support/result.h"

namespace nolt::updater {

// GETs `request` (the manifest's request with ".sig" appended to its URL and
// what is left of its time limit) and checks that the body, the base64 of a
// 64-byte r‖s ECDSA P-256 signature with white space allowed around it, signs
// the SHA-256 of `manifest` under `publicKey` (base64 of the uncompressed
// point). Errors: "manifest signature missing: <the request's error>" when
// no signature could be fetched, "manifest signature invalid" otherwise.
Status checkManifestSignature(const http::Request& request, std::string_view manifest, std::string_view publicKey);

// The check itself, on the signature file's text: "manifest signature invalid"
// (with the crypto's error after it, if any) unless it signs `manifest`.
Status checkSignatureText(std::string_view signatureText, std::string_view manifest, std::string_view publicKey);

}  // namespace nolt::updater
