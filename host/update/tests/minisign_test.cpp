/*
 * Checks signature verification from two sides: against signature files built by the fixture,
 * intact or damaged in one place, and against the minisign program itself. The damaged cases run
 * through tables that pair a change with the error kind it must cause, so a refusal for the wrong
 * reason fails too. The tests with the program exchange files in a temporary folder, first letting
 * it verify our signatures and then verifying the ones it makes.
 */
#include "minisign.h"
#include "minisign_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>

using namespace nalvek::update;
using namespace nalvek::update::testing;

namespace {

const QByteArray package = QByteArray(100'000, 'p') + "end of package";

// One way to spoil a good release. The change may touch the signature parts and the package; key
// is the pair whose public half the verifier is given, so a change can also sign again correctly.
struct Tamper {
    const char* name;
    std::function<void(SignatureFile&, QByteArray& package, const TestKey& key)> change;
    ErrorKind expected;
};

class Algorithms : public ::testing::TestWithParam<SignatureAlgorithm> {};

TEST_P(Algorithms, AcceptsAPackageSignedForItsVersion)
{
    TestKey key = makeKey();
    // This comment has no "version:" field: the version counts because it stands between
    // underscores in the file name.
    SignatureFile signature = sign(key, package, GetParam(), "timestamp:1767139200\tfile:Nalvek_1.2.0_amd64");
    auto result = verifyPackage(key.publicKeyBase64(), signature.base64(), package, "1.2.0");
    EXPECT_TRUE(result.ok()) << result.error().message.toStdString();
}

TEST_P(Algorithms, RefusesEveryAlteredPart)
{
    const std::vector<Tamper> cases = {
        {"package changed", [](SignatureFile&, QByteArray& p, const TestKey&) { p[5] = 'q'; }, ErrorKind::BadSignature},
        {"package truncated", [](SignatureFile&, QByteArray& p, const TestKey&) { p.chop(1); }, ErrorKind::BadSignature},
        {"another key id", [](SignatureFile& s, QByteArray&, const TestKey&) { s.keyId[0] ^= 1; }, ErrorKind::KeyMismatch},
        {"signed by another key",
         [](SignatureFile& s, QByteArray& p, const TestKey&) {
             TestKey other = makeKey();
             // The forgery uses the algorithm of the original, so nothing but the signing key
             // differs.
             SignatureFile forged = sign(other, p, s.algorithm == "ED" ? SignatureAlgorithm::Prehashed : SignatureAlgorithm::Legacy,
                                         s.trustedComment);
             // Without this the random id of the other key would end the check early as
             // KeyMismatch, and the signature itself would not be tried.
             forged.keyId = s.keyId;  // claims the release key's id
             s = forged;
         },
         ErrorKind::BadSignature},
        {"trusted comment changed", [](SignatureFile& s, QByteArray&, const TestKey&) { s.trustedComment = "version:1.3.0"; },
         ErrorKind::BadTrustedComment},
        {"comment names another version",
         [](SignatureFile& s, QByteArray&, const TestKey& key) {
             s.trustedComment = "version:1.2.1";
             // Signed again with the right key, so the global signature holds and only the version
             // comparison is left to refuse it.
             s.globalSignature = signComment(key, s.signature, s.trustedComment);
         },
         ErrorKind::WrongVersion},
        {"algorithm swapped", [](SignatureFile& s, QByteArray&, const TestKey&) { s.algorithm = s.algorithm == "ED" ? "Ed" : "ED"; },
         ErrorKind::BadSignature},
        {"unknown algorithm", [](SignatureFile& s, QByteArray&, const TestKey&) { s.algorithm = "Ex"; },
         ErrorKind::UnsupportedAlgorithm},
    };
    for (const auto& tamper : cases) {
        // Each case gets a new key, signature and package copy, so one change cannot leak into the
        // next case.
        TestKey key = makeKey();
        QByteArray altered = package;
        SignatureFile signature = sign(key, package, GetParam(), "version:1.2.0");
        tamper.change(signature, altered, key);
        auto result = verifyPackage(key.publicKeyBase64(), signature.base64(), altered, "1.2.0");
        // Has to stop the test here, since the next line reads error(), which only a failed result
        // has.
        ASSERT_FALSE(result.ok()) << tamper.name;
        EXPECT_EQ(result.error().kind, tamper.expected) << tamper.name << ": " << result.error().message.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Minisign, Algorithms, ::testing::Values(SignatureAlgorithm::Legacy, SignatureAlgorithm::Prehashed),
                         [](const auto& info) { return info.param == SignatureAlgorithm::Legacy ? "Legacy" : "Prehashed"; });

// An honest signature from a different key: the message must name the signer's id first and the
// release key's second, so swapped arguments would be noticed.
TEST(Minisign, KeyMismatchNamesBothKeyIds)
{
    TestKey key = makeKey();
    TestKey other = makeKey();
    auto result = verifyPackage(key.publicKeyBase64(), sign(other, package, SignatureAlgorithm::Prehashed, "1.2.0").base64(),
                                package, "1.2.0");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, QStringLiteral("update signature was made with key %1, not the release key %2")
                                          .arg(keyIdText(other.keyId), keyIdText(key.keyId)));
}

TEST(Minisign, RefusesMalformedFiles)
{
    TestKey key = makeKey();
    SignatureFile good = sign(key, package, SignatureAlgorithm::Prehashed, "1.2.0");
    // The unencoded text, from which the cases below cut or replace a piece before encoding it
    // again. That way the base64 stays valid and the fault lies in the lines inside.
    QByteArray lines = good.text();
    struct Case {
        const char* name;
        QByteArray publicKey;
        QByteArray signature;
        ErrorKind expected;
    };
    // The short key line is 8 base64 characters with one pad, so 5 bytes instead of 42. For the
    // missing global line, the search starts at size - 2 to pass over the final newline and finds
    // the one that ends the trusted comment; the + 1 keeps that newline, leaving three complete
    // lines.
    const std::vector<Case> cases = {
        {"key not base64", "%%%", good.base64(), ErrorKind::MalformedKey},
        {"key without comment", (key.publicKeyLine() + "\n").toBase64(), good.base64(), ErrorKind::MalformedKey},
        {"key line short", QByteArray("untrusted comment: k\nRWQAAAA=\n").toBase64(), good.base64(), ErrorKind::MalformedKey},
        {"signature not base64", key.publicKeyBase64(), "not base64!", ErrorKind::MalformedSignature},
        {"signature missing global line", key.publicKeyBase64(), lines.left(lines.lastIndexOf('\n', lines.size() - 2) + 1).toBase64(),
         ErrorKind::MalformedSignature},
        {"trusted comment prefix missing", key.publicKeyBase64(), QByteArray(lines).replace("trusted comment: ", "comment: ").toBase64(),
         ErrorKind::MalformedSignature},
        {"empty signature", key.publicKeyBase64(), "", ErrorKind::MalformedSignature},
    };
    for (const auto& c : cases) {
        auto result = verifyPackage(c.publicKey, c.signature, package, "1.2.0");
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error().kind, c.expected) << c.name << ": " << result.error().message.toStdString();
    }
}

TEST(Minisign, AcceptsCrLfLineEnds)
{
    TestKey key = makeKey();
    // The global signature was made over the comment without a carriage return, so this passes
    // only if the parser drops the "\r" before it checks the comment.
    QByteArray text = sign(key, package, SignatureAlgorithm::Prehashed, "version:1.2.0").text().replace("\n", "\r\n");
    EXPECT_TRUE(verifyPackage(key.publicKeyBase64(), text.toBase64(), package, "1.2.0").ok());
}

TEST(Minisign, TrustedCommentMustNameTheVersionAsAWholeWord)
{
    struct Case {
        QByteArray comment;
        bool names;
    };
    // A colon, space, underscore or end of text may border the version. A digit, "-" or "+" may
    // not: "1.2.01" and "11.2.0" both contain the characters 1.2.0 but name other versions, and
    // "1.2.0-beta.1" is a prerelease rather than 1.2.0.
    const std::vector<Case> cases = {
        {"version:1.2.0", true},
        {"timestamp:1767139200\tfile:Nalvek_1.2.0_x64-setup.exe", true},
        {"1.2.0", true},
        {"nalvek 1.2.0 release", true},
        {"version:1.2.01", false},
        {"version:11.2.0", false},
        {"version:1.2.0-beta.1", false},
        {"version:1.2.0+build", false},
        {"timestamp:1767139200\tfile:nalvek", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(trustedCommentNamesVersion(c.comment, "1.2.0"), c.names) << c.comment.constData();
    EXPECT_TRUE(trustedCommentNamesVersion("v 1.2.0-beta.1", "1.2.0-beta.1"));
}

TEST(Minisign, KeyIdTextMatchesMinisign)
{
    // minisign prints "minisign public key 5B89A692E9D15322" for these key id bytes.
    std::array<std::uint8_t, 8> keyId{0x22, 0x53, 0xD1, 0xE9, 0x92, 0xA6, 0x89, 0x5B};
    // The id reads as a little-endian number: the last byte, 0x5B, gives the first two digits and
    // the first byte, 0x22, the last two.
    EXPECT_EQ(keyIdText(keyId), QStringLiteral("5B89A692E9D15322"));
}

// The reference tool and our code must agree on both formats, in both directions.
class ReferenceTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        tool = QStandardPaths::findExecutable(QStringLiteral("minisign"));
        ASSERT_FALSE(tool.isEmpty()) << "minisign is installed by tools/setup";
        ASSERT_TRUE(dir.isValid());
        // The file object goes out of scope at the end of SetUp, which flushes and closes the
        // package before the program reads it.
        QFile file(dir.filePath("package"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(package);
    }

    // Runs minisign inside the temporary folder, so the tests can pass bare file names, and
    // returns its exit code, or -1 if it crashed.
    int runTool(const QStringList& arguments)
    {
        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.start(tool, arguments);
        // Gives the program end of input at once, so a question on standard input cannot keep it
        // waiting.
        process.closeWriteChannel();
        process.waitForFinished(30'000);
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QByteArray readFile(const QString& name)
    {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString tool;
    QTemporaryDir dir;
};

TEST_F(ReferenceTool, VerifiesOurSignatures)
{
    TestKey key = makeKey();
    for (auto algorithm : {SignatureAlgorithm::Legacy, SignatureAlgorithm::Prehashed}) {
        // The name is the package's plus ".minisig", where minisign looks when no signature file
        // is given. Opening it for writing empties it, so the second algorithm replaces the first.
        QFile sig(dir.filePath("package.minisig"));
        ASSERT_TRUE(sig.open(QIODevice::WriteOnly));
        sig.write(sign(key, package, algorithm, "version:1.2.0").text());
        // Flushes the signature to disk; without it the program could read an empty or partial
        // file.
        sig.close();
        EXPECT_EQ(runTool({"-V", "-q", "-P", QString::fromLatin1(key.publicKeyLine()), "-m", "package"}), 0);
    }
}

TEST_F(ReferenceTool, ItsSignaturesPassOurChecks)
{
    // -W creates the secret key without a password, so the signing below needs no input.
    ASSERT_EQ(runTool({"-G", "-W", "-p", "key.pub", "-s", "key.sec"}), 0);
    QByteArray publicKey = readFile("key.pub").toBase64();
    // With -l the program signs the message itself, without it the digest, so both formats are
    // covered.
    for (const QStringList& legacyFlag : {QStringList{"-l"}, QStringList{}}) {
        ASSERT_EQ(runTool(QStringList{"-S"} + legacyFlag + QStringList{"-s", "key.sec", "-t", "version:1.2.0", "-m", "package"}), 0);
        QByteArray signature = readFile("package.minisig").toBase64();
        auto result = verifyPackage(publicKey, signature, package, "1.2.0");
        EXPECT_TRUE(result.ok()) << legacyFlag.join(' ').toStdString() << result.error().message.toStdString();
        // The same good signature must still fail for another version and for a package one byte
        // longer, which shows that the success above depends on both.
        EXPECT_EQ(verifyPackage(publicKey, signature, package, "1.3.0").error().kind, ErrorKind::WrongVersion);
        EXPECT_EQ(verifyPackage(publicKey, signature, package + "x", "1.2.0").error().kind, ErrorKind::BadSignature);
    }
}

TEST(Minisign, DevelopmentKeyOfTheBuildParses)
{
    QFile file(QStringLiteral(NALVEK_UPDATE_SOURCE_DIR "/development-update-key.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(parsePublicKey(file.readAll()).ok());
}

}  // namespace
