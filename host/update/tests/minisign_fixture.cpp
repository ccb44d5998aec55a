/*
 * Makes throw-away signing keys with libsodium and signs messages with them, laying both out as
 * minisign's text files. sign fills a SignatureFile through detached and signComment, and text
 * encodes whatever its fields hold at that moment, so a field altered after signing reaches the
 * output without being signed again. makeKey has to come first, because it starts libsodium and
 * supplies the secret key.
 */
#include "minisign_fixture.h"

#include <sodium.h>

#include <stdexcept>

namespace nalvek::update::testing {

namespace {

QByteArray bytes(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

QByteArray detached(const TestKey& key, const QByteArray& message)
{
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.constData()),
                         static_cast<unsigned long long>(message.size()), key.secretKey.data());
    return bytes(signature.data(), signature.size());
}

}  // namespace

QByteArray TestKey::publicKeyLine() const
{
    // 2 + 8 + 32 = 42 raw bytes, which is 56 base64 characters with no padding.
    return (QByteArray("Ed") + bytes(keyId.data(), keyId.size()) + bytes(publicKey.data(), publicKey.size())).toBase64();
}

QByteArray TestKey::publicKeyBase64() const
{
    QByteArray file = "untrusted comment: minisign public key " + keyIdText(keyId).toLatin1() + "\n" + publicKeyLine() + "\n";
    return file.toBase64();
}

TestKey makeKey()
{
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
    TestKey key;
    crypto_sign_keypair(key.publicKey.data(), key.secretKey.data());
    randombytes_buf(key.keyId.data(), key.keyId.size());
    return key;
}

QByteArray SignatureFile::text() const
{
    QByteArray line = (algorithm + bytes(keyId.data(), keyId.size()) + signature).toBase64();
    return "untrusted comment: signature from test key\n" + line + "\ntrusted comment: " + trustedComment + "\n" +
           globalSignature.toBase64() + "\n";
}

SignatureFile sign(const TestKey& key, const QByteArray& message, SignatureAlgorithm algorithm, const QByteArray& trustedComment)
{
    SignatureFile file;
    file.keyId = key.keyId;
    file.trustedComment = trustedComment;
    // A prehashed signature covers the 64-byte BLAKE2b digest of the message instead of the
    // message, and "ED" instead of "Ed" tells the verifier which of the two to rebuild.
    if (algorithm == SignatureAlgorithm::Prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(message.constData()),
                           static_cast<unsigned long long>(message.size()), nullptr, 0);
        file.algorithm = "ED";
        file.signature = detached(key, bytes(digest.data(), digest.size()));
    } else {
        file.algorithm = "Ed";
        file.signature = detached(key, message);
    }
    // This second signature covers the first one together with the comment, so neither can be
    // exchanged alone.
    file.globalSignature = signComment(key, file.signature, trustedComment);
    return file;
}

QByteArray signComment(const TestKey& key, const QByteArray& signature, const QByteArray& trustedComment)
{
    return detached(key, signature + trustedComment);
}

}  // namespace nalvek::update::testing
