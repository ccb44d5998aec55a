/*
 * Checks the steps that decide whether there is an update and where it comes from: comparing
 * versions, reading the feed's answer and building the updater's settings. A parsed feed has two
 * levels, where ok() tells whether the answer was usable and an empty value inside a good result
 * means there is nothing newer. Expectations that differ between development and release builds
 * are chosen through NALVEK_UPDATE_DEVELOPMENT, so the same tests hold in both.
 */
#include "release.h"
#include "updater_config.h"
#include "version.h"

#include <gtest/gtest.h>

#include <QtGlobal>

using namespace nalvek::update;

namespace {

TEST(Version, OrdersBySemanticVersionRules)
{
    // Each pair isolates one rule. Number parts compare as numbers, so 0.9.0 comes before 0.10.0
    // and beta.2 before beta.11, where text order would say the opposite. A prerelease comes
    // before its release, a longer prerelease after its own prefix, and a numeric part before a
    // word.
    const std::vector<std::pair<const char*, const char*>> ascending = {
        {"0.1.0", "0.1.1"},
        {"0.1.1", "0.2.0"},
        {"0.9.0", "0.10.0"},
        {"1.0.0-alpha", "1.0.0"},
        {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        {"1.0.0-beta.2", "1.0.0-beta.11"},
        {"1.0.0-rc.1", "1.0.0"},
        {"1.9.9", "2.0.0"},
    };
    for (const auto& [lower, higher] : ascending) {
        auto a = parseVersion(lower);
        auto b = parseVersion(higher);
        // Both must have parsed before they are dereferenced below.
        ASSERT_TRUE(a && b) << lower << " " << higher;
        EXPECT_LT(*a, *b) << lower << " < " << higher;
        EXPECT_GT(*b, *a) << higher << " > " << lower;
    }
    // Build metadata takes no part in the comparison.
    EXPECT_EQ(*parseVersion("1.2.3+build.5"), *parseVersion("1.2.3"));
}

TEST(Version, RejectsWhatIsNotAVersion)
{
    // Among these, "01.2.3" and "1.2.3-01" have leading zeros, "1.2.3-" has an empty prerelease,
    // and the 20-digit major number is too large for 64 bits, so it must be refused rather than
    // wrap round.
    for (const char* text :
         {"", "1", "1.2", "v1.2.3", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3 ", "1.2.x", "99999999999999999999.0.0"})
        EXPECT_FALSE(parseVersion(text)) << text;
}

const QByteArray platformsFeed = R"({"version":"0.2.0","notes":"Faster start.","pub_date":"2026-12-30T10:00:00Z",
  "platforms":{"linux-x86_64":{"url":"https://api.example/p/linux","signature":"c2ln"},
               "windows-x86_64":{"url":"https://api.example/p/win","signature":"d2lu"}}})";

TEST(ReleaseFeed, PicksThisPlatformsPackage)
{
    // The arguments after the feed are the platform key, the running version and the scheme the
    // package URL must have.
    auto feed = parseReleaseFeed(platformsFeed, "linux-x86_64", "0.1.0", "https");
    ASSERT_TRUE(feed.ok());
    ASSERT_TRUE(feed.value());
    const Release& release = *feed.value();
    EXPECT_EQ(release.version, "0.2.0");
    EXPECT_EQ(release.notes, "Faster start.");
    EXPECT_EQ(release.pubDate, "2026-12-30T10:00:00Z");
    EXPECT_EQ(release.url, "https://api.example/p/linux");
    EXPECT_EQ(release.signature, "c2ln");
}

TEST(ReleaseFeed, TakesUrlAndSignatureGivenDirectly)
{
    auto feed = parseReleaseFeed(R"({"version":"0.2.0","url":"https://api.example/p","signature":"c2ln"})", "linux-x86_64",
                                 "0.1.0", "https");
    ASSERT_TRUE(feed.ok() && feed.value());
    EXPECT_EQ(feed.value()->url, "https://api.example/p");
    // Notes are optional: a feed without them is usable and leaves the field empty.
    EXPECT_FALSE(feed.value()->notes);
}

TEST(ReleaseFeed, SameOrOlderVersionIsNoUpdate)
{
    // Equal, newer in the minor part and newer in the major part: for each the answer is good but
    // holds no release.
    for (const char* current : {"0.2.0", "0.3.0", "1.0.0"}) {
        auto feed = parseReleaseFeed(platformsFeed, "linux-x86_64", current, "https");
        ASSERT_TRUE(feed.ok()) << current;
        EXPECT_FALSE(feed.value()) << current;
    }
    // 0.2.0-rc.1 sorts before 0.2.0, so someone running the candidate is offered the final
    // release.
    auto prerelease = parseReleaseFeed(platformsFeed, "linux-x86_64", "0.2.0-rc.1", "https");
    ASSERT_TRUE(prerelease.ok());
    EXPECT_TRUE(prerelease.value());
}

TEST(ReleaseFeed, UnusableAnswersAreErrors)
{
    // The running version is older than 0.2.0, so none of these can pass as "no update". A feed
    // that lists only another platform is an error as well, not a silent absence of updates.
    const std::vector<QByteArray> answers = {
        "",
        "[]",
        "not json",
        R"({"url":"u","signature":"s"})",
        R"({"version":"latest","url":"u","signature":"s"})",
        R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
        R"({"version":"0.2.0","url":"u"})",
        R"({"version":"0.2.0","signature":"s"})",
    };
    for (const auto& answer : answers) {
        auto feed = parseReleaseFeed(answer, "linux-x86_64", "0.1.0", "https");
        ASSERT_FALSE(feed.ok()) << answer.constData();
        EXPECT_EQ(feed.error().kind, ErrorKind::BadRelease);
    }
}

TEST(ReleaseFeed, PackageUrlMustHaveThePackageScheme)
{
    struct Case {
        const char* url;
        const char* scheme;
        bool usable;
    };
    const std::vector<Case> cases = {
        {"https://api.example/p", "https", true},
        {"HTTPS://api.example/p", "https", true},
        {"http://api.example/p", "https", false},
        {"ftp://api.example/p", "https", false},
        {"file:///tmp/p", "https", false},
        {"//api.example/p", "https", false},
        {"/p/linux", "https", false},
        {"https:p", "https", false},
        {"https://", "https", false},
        {"http://127.0.0.1:8080/p", "http", true},
    };
    for (const auto& c : cases) {
        const QByteArray direct = R"({"version":"0.2.0","url":")" + QByteArray(c.url) + R"(","signature":"c2ln"})";
        const QByteArray platforms =
            R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":")" + QByteArray(c.url) + R"(","signature":"c2ln"}}})";
        // The URL can stand at the top level or under its platform, and both places must apply the
        // same rule.
        for (const auto& json : {direct, platforms}) {
            auto feed = parseReleaseFeed(json, "linux-x86_64", "0.1.0", c.scheme);
            ASSERT_EQ(feed.ok(), c.usable) << json.constData();
            if (c.usable) {
                EXPECT_EQ(feed.value()->url, c.url);
            } else {
                EXPECT_EQ(feed.error().kind, ErrorKind::BadRelease);
                EXPECT_EQ(feed.error().message,
                          QStringLiteral("update feed answer is not usable: the package URL is not %1: %2").arg(c.scheme, c.url));
            }
        }
    }
}

TEST(UpdaterConfig, EndpointFillsEveryPlaceholder)
{
    EXPECT_EQ(endpointFor("https://api.nalvek.com", "windows", "x86_64", "0.1.0"),
              "https://api.nalvek.com/v1/updates/desktop/windows/x86_64/0.1.0");
    auto config = updaterConfig("https://127.0.0.1:8443", "0.4.1");
    EXPECT_EQ(config.endpoint, "https://127.0.0.1:8443/v1/updates/desktop/linux/" + buildArch() + "/0.4.1");
    EXPECT_EQ(config.platformKey, "linux-" + buildArch());
    EXPECT_EQ(config.packageScheme, "https");
    // 512 MiB, or 536,870,912 bytes.
    EXPECT_EQ(config.maxPackageBytes, 512 * 1024 * 1024);
    // A development build against an HTTP origin takes its packages from there.
    EXPECT_EQ(updaterConfig("http://127.0.0.1:8080", "0.4.1").packageScheme, NALVEK_UPDATE_DEVELOPMENT ? "http" : "https");
}

TEST(UpdaterConfig, DevelopmentBuildTakesTheKeyFromTheEnvironment)
{
    // Read before the variable is set, to have the built-in key for comparison.
    QByteArray built = releasePublicKey();
    // A public key file in minisign's usual layout has a comment line of 55 characters, a key line
    // of 56 and two newlines. These 113 bytes make 152 base64 characters.
    EXPECT_EQ(built.size(), 152);
    qputenv("NALVEK_DEV_UPDATE_PUBLIC_KEY", "b3ZlcnJpZGU=");
    // Only a development build lets the variable replace the key; a release build must ignore it.
    EXPECT_EQ(releasePublicKey(), NALVEK_UPDATE_DEVELOPMENT ? QByteArray("b3ZlcnJpZGU=") : built);
    qunsetenv("NALVEK_DEV_UPDATE_PUBLIC_KEY");
    EXPECT_EQ(releasePublicKey(), built);
}

}  // namespace
