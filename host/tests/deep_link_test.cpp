/*
 * Checks the path from program arguments to a conversation URL: choosing the link, extracting the
 * handle and resolving the target page. The handle table covers the URL shapes in which a name can
 * arrive, and the names that must be turned down.
 */
#include "shell/deep_link.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

using nalvek::shell::chatWithUrl;
using nalvek::shell::deepLinkHandle;
using nalvek::shell::firstDeepLink;

struct HandleCase {
  const char* link;
  std::optional<QString> handle;
};

class DeepLinkHandle : public testing::TestWithParam<HandleCase> {};

TEST_P(DeepLinkHandle, ExtractsTheUserName) {
  // Decoded as UTF-8 so that the "\xc3\xa9" case reaches the function as one non-ASCII letter.
  EXPECT_EQ(deepLinkHandle(QString::fromUtf8(GetParam().link)), GetParam().handle) << GetParam().link;
}

// The length limits are tested at the upper edge: 26 letters and 6 digits make 32 characters and
// pass, one digit more fails. "%61lice" would decode to "alice", but the raw text is checked and
// "%" is no handle character. An inner slash survives the trimming, so "alice/extra" fails the
// same check.
INSTANTIATE_TEST_SUITE_P(
    Links, DeepLinkHandle,
    testing::Values(HandleCase{"nalvek://@alice", QString("alice")},        // authority is "@alice"
                    HandleCase{"nalvek://alice/", QString("alice")},        // host with path "/"
                    HandleCase{"corvane://@@alice", QString("alice")},      // two at signs
                    HandleCase{"nalvek://Alice_2", QString("Alice_2")},     // case is kept
                    HandleCase{"nalvek:alice", QString("alice")},           // no authority
                    HandleCase{"nalvek://@alice?x=1#frag", QString("alice")},
                    HandleCase{"nalvek://alice:99/", QString("alice")},     // port is not part of the host
                    HandleCase{"nalvek:///@bob/", QString("bob")},           // empty host, path "/@bob/"
                    HandleCase{"corvane://ab", std::nullopt},                // too short
                    HandleCase{"corvane://a_b_c", QString("a_b_c")},
                    HandleCase{"nalvek://abcdefghijklmnopqrstuvwxyz012345", QString("abcdefghijklmnopqrstuvwxyz012345")},
                    HandleCase{"nalvek://abcdefghijklmnopqrstuvwxyz0123456", std::nullopt},  // 33 characters
                    HandleCase{"nalvek://a-b", std::nullopt},
                    HandleCase{"nalvek://alice/extra", std::nullopt},       // inner slash
                    HandleCase{"nalvek://%61lice", std::nullopt},           // escapes are not letters
                    HandleCase{"nalvek://\xc3\xa9lise", std::nullopt},       // non-ASCII letter
                    HandleCase{"nalvek://", std::nullopt}));

TEST(FirstDeepLink, TakesTheFirstArgumentOfEitherScheme) {
  // The path and the flag carry no scheme and "https" is not a deep-link scheme, so the search
  // passes over them. Two links remain, and the earlier one wins although its scheme differs.
  EXPECT_EQ(firstDeepLink({"/usr/bin/nalvek", "--hidden", "https://x.test/", "corvane://@bob", "nalvek://@carol"}),
            QString("corvane://@bob"));
  EXPECT_EQ(firstDeepLink({"/usr/bin/nalvek", "--hidden"}), std::nullopt);
  // The extra "@" is escaped only for the syntax check; the argument comes back as it was given.
  EXPECT_EQ(firstDeepLink({"corvane://@@alice"}), QString("corvane://@@alice"));
  EXPECT_EQ(firstDeepLink({"nalvek://a b", "nalvek://[oops"}), std::nullopt);  // do not parse
}

TEST(ChatWithUrl, ResolvesAgainstTheCurrentPage) {
  // The leading "/" replaces the whole path "/qr/", while scheme and host stay.
  EXPECT_EQ(chatWithUrl(QUrl("app://nalvek.invalid/qr/"), "alice"), QUrl("app://nalvek.invalid/chats/#with=alice"));
  // An earlier fragment is replaced, not extended.
  EXPECT_EQ(chatWithUrl(QUrl("app://nalvek.invalid/chats/#with=bob"), "alice"),
            QUrl("app://nalvek.invalid/chats/#with=alice"));
}
