/*
 * Checks a profile name before joining it to the identifier, so a dot in the result's suffix is
 * the separator and not part of the profile.
 */
#include "commands/keychain_service.h"

#include <algorithm>

namespace nalvek::commands {
namespace {

constexpr qsizetype kMaxProfileLength = 32;

bool isProfileCharacter(QChar c) {
  // isLetterOrNumber() would not do here, since it also accepts letters outside ASCII.
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
}

}  // namespace

std::optional<QString> keychainService(const QString& identifier, const QString& profile) {
  if (profile.isEmpty()) return identifier;
  if (profile.size() > kMaxProfileLength || !std::all_of(profile.begin(), profile.end(), isProfileCharacter)) {
    return std::nullopt;
  }
  return identifier + u'.' + profile;
}

}  // namespace nalvek::commands
