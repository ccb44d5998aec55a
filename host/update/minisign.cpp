/*
 * Checks an update package against minisign key and signature files that arrive as base64 text.
 * verifyPackage drives the rest: it parses both texts into fixed-size arrays, compares the key
 * ids, verifies the signature over the package, then the one over that signature plus the trusted
 * comment, and last looks for the version in the comment. That order matters, because the comment
 * says nothing reliable about the version until its own signature has passed. Each step returns an
 * UpdateError at the first failure. The one state kept between calls is whether libsodium started.
 */
#include "minisign.h"

#include <sodium.h>

#include <QList>

#include <cstring>

namespace nalvek::update {

namespace {

const QByteArray untrustedPrefix = "untrusted comment: ";
const QByteArray trustedPrefix = "trusted comment: ";

// sodium_init() returns 0 on the first start, 1 when the library already runs and -1 on failure,
// so both non-negative results count as ready. The static is set once, and a failed start is
// therefore remembered for the life of the process.
bool ensureSodium()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Trimming allows for white space around the text, such as a final line end. Any other character
// outside the alphabet fails the whole text instead of being skipped. Empty input decodes to an
// empty array and not to nullopt, so callers still have to check the size.
std::optional<QByteArray> decodeBase64(const QByteArray& text)
{
    auto decoded = QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *decoded;
}

// The file's lines without their line ends (LF or CR LF).
QList<QByteArray> fileLines(const QByteArray& text)
{
    QList<QByteArray> lines = text.split('\n');
    // Text that ends in a line feed splits into one extra empty element. Just that one is dropped:
    // "a\nb\n" gives two lines, while "a\nb\n\n" gives three and so fails the exact line counts
    // the parsers demand.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    for (auto& line : lines) {
        if (line.endsWith('\r')) line.chop(1);
    }
    return lines;
}

UpdateError malformedKey(const QString& why)
{
    return {ErrorKind::MalformedKey, QStringLiteral("update public key is malformed: ") + why};
}

UpdateError malformedSignature(const QString& why)
{
    return {ErrorKind::MalformedSignature, QStringLiteral("update signature is malformed: ") + why};
}

// Copies exactly N bytes and checks no bounds. Callers must have made sure that from holds at
// least offset + N bytes, which the parsers do by testing the decoded size first.
template <std::size_t N>
void copyBytes(std::array<std::uint8_t, N>& to, const QByteArray& from, qsizetype offset)
{
    std::memcpy(to.data(), from.constData() + offset, N);
}

bool isVersionCharacter(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '+';
}

}  // namespace

Result<MinisignPublicKey> parsePublicKey(const QByteArray& base64Text)
{
    auto text = decodeBase64(base64Text);
    if (!text) return malformedKey(QStringLiteral("not base64"));
    auto lines = fileLines(*text);
    if (lines.size() != 2 || !lines[0].startsWith(untrustedPrefix))
        return malformedKey(QStringLiteral("expected an untrusted comment and a key line"));
    auto raw = decodeBase64(lines[1]);
    // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. This exact size is
    // what keeps the copies from offsets 2 and 10 below in range.
    if (!raw || raw->size() != 42) return malformedKey(QStringLiteral("the key line does not hold 42 bytes"));
    if (!raw->startsWith("Ed")) return malformedKey(QStringLiteral("not an Ed25519 key"));
    MinisignPublicKey key;
    copyBytes(key.keyId, *raw, 2);
    copyBytes(key.key, *raw, 10);
    return key;
}

Result<MinisignSignature> parseSignature(const QByteArray& base64Text)
{
    auto text = decodeBase64(base64Text);
    if (!text) return malformedSignature(QStringLiteral("not base64"));
    auto lines = fileLines(*text);
    // The line count is tested first, so the indexing here and below cannot run past the list.
    if (lines.size() != 4 || !lines[0].startsWith(untrustedPrefix) || !lines[2].startsWith(trustedPrefix))
        return malformedSignature(
            QStringLiteral("expected untrusted comment, signature, trusted comment and global signature lines"));
    auto raw = decodeBase64(lines[1]);
    // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
    if (!raw || raw->size() != 74) return malformedSignature(QStringLiteral("the signature line does not hold 74 bytes"));
    auto global = decodeBase64(lines[3]);
    if (!global || global->size() != 64) return malformedSignature(QStringLiteral("the global signature does not hold 64 bytes"));

    MinisignSignature signature;
    // The two markers differ only in the case of their second letter, so the comparison has to
    // stay case-sensitive.
    if (raw->startsWith("Ed")) {
        signature.algorithm = SignatureAlgorithm::Legacy;
    } else if (raw->startsWith("ED")) {
        signature.algorithm = SignatureAlgorithm::Prehashed;
    } else {
        return UpdateError{ErrorKind::UnsupportedAlgorithm, QStringLiteral("unsupported update signature algorithm")};
    }
    copyBytes(signature.keyId, *raw, 2);
    copyBytes(signature.signature, *raw, 10);
    // The global signature covers the comment without its prefix. The rest must stay byte for byte
    // as it came, so nothing is trimmed here beyond the line end that fileLines removed.
    signature.trustedComment = lines[2].mid(trustedPrefix.size());
    copyBytes(signature.globalSignature, *global, 0);
    return signature;
}

QString keyIdText(const std::array<std::uint8_t, 8>& keyId)
{
    QString text;
    // Walks from the last byte to the first and pads each to two digits, since a dropped zero
    // would shift the rest. The bytes 01 02 03 04 05 06 07 08 become "0807060504030201".
    for (auto it = keyId.rbegin(); it != keyId.rend(); ++it) text += QStringLiteral("%1").arg(*it, 2, 16, QChar(u'0'));
    return text.toUpper();
}

bool trustedCommentNamesVersion(const QByteArray& trustedComment, const QString& version)
{
    const QByteArray wanted = version.toUtf8();
    // An empty search text is found at any position and could pass the boundary tests below, so it
    // is refused up front.
    if (wanted.isEmpty()) return false;
    // A match with a version character beside it does not end the search. For "1.2.0" in "11.2.0
    // 1.2.0", the match at 1 is rejected because a "1" precedes it, and the one at 7 is accepted
    // because a space precedes it and the text ends after it.
    for (qsizetype at = trustedComment.indexOf(wanted); at >= 0; at = trustedComment.indexOf(wanted, at + 1)) {
        qsizetype end = at + wanted.size();
        bool startsClean = at == 0 || !isVersionCharacter(trustedComment[at - 1]);
        bool endsClean = end == trustedComment.size() || !isVersionCharacter(trustedComment[end]);
        if (startsClean && endsClean) return true;
    }
    return false;
}

Result<std::monostate> verifyPackage(const QByteArray& publicKeyBase64, const QByteArray& signatureBase64, QByteArrayView package,
                                     const QString& version)
{
    if (!ensureSodium()) return UpdateError{ErrorKind::BadSignature, QStringLiteral("signature library failed to start")};
    auto key = parsePublicKey(publicKeyBase64);
    if (!key.ok()) return key.error();
    auto signature = parseSignature(signatureBase64);
    if (!signature.ok()) return signature.error();
    const auto& pk = key.value();
    const auto& sig = signature.value();

    // The ids are plain labels that no signature has confirmed yet. Comparing them gives a clearer
    // error for a wrong key, while the decision still rests on the checks below.
    if (pk.keyId != sig.keyId) {
        return UpdateError{ErrorKind::KeyMismatch, QStringLiteral("update signature was made with key %1, not the release key %2")
                                                       .arg(keyIdText(sig.keyId), keyIdText(pk.keyId))};
    }

    // Starts as a failure, so only a verify call that returns 0 lets the package through.
    int verified = -1;
    if (sig.algorithm == SignatureAlgorithm::Prehashed) {
        // The maximum size is 64 bytes, the full BLAKE2b-512 digest that the prehashed form signs.
        // A shorter digest would make each such signature fail. The null pointer and 0 select
        // hashing without a key.
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(package.constData()),
                           static_cast<unsigned long long>(package.size()), nullptr, 0);
        verified = crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest, pk.key.data());
    } else {
        verified = crypto_sign_verify_detached(sig.signature.data(), reinterpret_cast<const unsigned char*>(package.constData()),
                                               static_cast<unsigned long long>(package.size()), pk.key.data());
    }
    if (verified != 0) return UpdateError{ErrorKind::BadSignature, QStringLiteral("update package signature is invalid")};

    // The second signature covers the 64 signature bytes followed by the comment. This ties the
    // comment to this package signature, so a comment taken from another signature file made with
    // the same key does not verify.
    QByteArray signedComment(reinterpret_cast<const char*>(sig.signature.data()), static_cast<qsizetype>(sig.signature.size()));
    signedComment += sig.trustedComment;
    if (crypto_sign_verify_detached(sig.globalSignature.data(), reinterpret_cast<const unsigned char*>(signedComment.constData()),
                                    static_cast<unsigned long long>(signedComment.size()), pk.key.data()) != 0) {
        return UpdateError{ErrorKind::BadTrustedComment, QStringLiteral("update signature's trusted comment is invalid")};
    }

    // A correctly signed package of another release passes every check above. This one stops it
    // from being accepted under the version the caller asked for.
    if (!trustedCommentNamesVersion(sig.trustedComment, version)) {
        return UpdateError{ErrorKind::WrongVersion, QStringLiteral("update signature is not for version %1").arg(version)};
    }
    return std::monostate{};
}

}  // namespace nalvek::update
