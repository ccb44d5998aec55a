#pragma once

#include "minisign.h"

#include <QByteArray>

#include <array>
#include <cstdint>

namespace nalvek::update::testing {

// A throw-away signing key made with libsodium, in minisign's layout.
struct TestKey {
    std::array<std::uint8_t, 8> keyId{};
    std::array<std::uint8_t, 32> publicKey{};
    std::array<std::uint8_t, 64> secretKey{};

    QByteArray publicKeyLine() const;    // base64 of "Ed" + key id + key, as minisign -P takes it
    QByteArray publicKeyBase64() const;  // base64 of the whole public key file
};

TestKey makeKey();

// A minisign signature file in parts, so tests can alter one part and encode the rest unchanged.
struct SignatureFile {
    QByteArray algorithm;  // "Ed" or "ED"
    std::array<std::uint8_t, 8> keyId{};
    QByteArray signature;
    QByteArray trustedComment;
    QByteArray globalSignature;

    QByteArray text() const;
    QByteArray base64() const { return text().toBase64(); }
};

SignatureFile sign(const TestKey& key, const QByteArray& message, SignatureAlgorithm algorithm, const QByteArray& trustedComment);

// The global signature over signature + trusted comment, for tests that re-sign an altered comment.
QByteArray signComment(const TestKey& key, const QByteArray& signature, const QByteArray& trustedComment);

}  // namespace nalvek::update::testing
