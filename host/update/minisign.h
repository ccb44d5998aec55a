#pragma once

#include "update_error.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

namespace nalvek::update {

// minisign's key and signature files. The build setting and the release feed carry each file's
// whole text in standard base64.
struct MinisignPublicKey {
    std::array<std::uint8_t, 8> keyId{};
    std::array<std::uint8_t, 32> key{};
};

enum class SignatureAlgorithm {
    Legacy,     // "Ed": Ed25519 over the file itself
    Prehashed,  // "ED": Ed25519 over BLAKE2b-512 of the file
};

struct MinisignSignature {
    SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed;
    std::array<std::uint8_t, 8> keyId{};
    std::array<std::uint8_t, 64> signature{};
    QByteArray trustedComment;
    std::array<std::uint8_t, 64> globalSignature{};
};

Result<MinisignPublicKey> parsePublicKey(const QByteArray& base64Text);
Result<MinisignSignature> parseSignature(const QByteArray& base64Text);

// Key id as minisign shows it (the little-endian number in upper-case hexadecimal).
QString keyIdText(const std::array<std::uint8_t, 8>& keyId);

// True when the comment contains the version with no version character (letter, digit, ".", "-",
// "+") right before or after it, e.g. "version:1.2.0" or "file:Nalvek_1.2.0_x64-setup.exe".
bool trustedCommentNamesVersion(const QByteArray& trustedComment, const QString& version);

// Every check a package must pass: key id, package signature, trusted comment signature and the
// version named in the trusted comment.
Result<std::monostate> verifyPackage(const QByteArray& publicKeyBase64, const QByteArray& signatureBase64, QByteArrayView package,
                                     const QString& version);

}  // namespace nalvek::update
