/*
 * Checks how the name of the keychain service is built from the application identifier and a
 * profile name. An empty profile gives the identifier itself, a valid one is appended after a dot,
 * and an invalid one gives no name at all.
 */
#include "commands/keychain_service.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

using nalvek::commands::keychainService;

struct ServiceCase {
  const char* description;
  QString profile;
  std::optional<QString> expected;
};

class KeychainService : public testing::TestWithParam<ServiceCase> {};

TEST_P(KeychainService, FollowsTheProfile) {
  EXPECT_EQ(keychainService("com.nalvek.desktop", GetParam().profile), GetParam().expected) << GetParam().description;
}

// Length is tested on both sides of the limit, 32 and 33 characters. A dot is refused inside a
// profile since it already separates the profile from the identifier. The NUL case is joined from
// parts because a plain literal would end at the NUL and test just "a".
INSTANTIATE_TEST_SUITE_P(
    Profiles, KeychainService,
    testing::Values(ServiceCase{"default profile keeps the identifier", "", QString("com.nalvek.desktop")},
                    ServiceCase{"plain name", "alice", QString("com.nalvek.desktop.alice")},
                    ServiceCase{"digits, dash and underscore", "Bob-2_b", QString("com.nalvek.desktop.Bob-2_b")},
                    ServiceCase{"32 characters", QString(32, 'p'), QString("com.nalvek.desktop.") + QString(32, 'p')},
                    ServiceCase{"33 characters", QString(33, 'p'), std::nullopt},
                    ServiceCase{"slash", "a/b", std::nullopt}, ServiceCase{"parent folder", "..", std::nullopt},
                    ServiceCase{"dot inside", "a.b", std::nullopt},
                    ServiceCase{"leading blank", " alice", std::nullopt},
                    ServiceCase{"non-ASCII letter", QString::fromUtf8("j\xc3\xb6rg"), std::nullopt},
                    ServiceCase{"NUL", QString("a") + QChar(0) + "b", std::nullopt}));
