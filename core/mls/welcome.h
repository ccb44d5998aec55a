#pragma once
// Welcome (RFC 9420 section 12.4.3.1): the GroupInfo sealed under the welcome secret, and the
// GroupSecrets sealed to each new member's init key.
#include <cstdint>
#include <optional>
#include <vector>

#include "crypto/bytes.h"
#include "crypto/result.h"
#include "mls/group_info.h"
#include "mls/key_schedule.h"
#include "mls/labels.h"
#include "tls/codec.h"

namespace nalvek::mls {

struct GroupSecrets {
  SecretBytes joiner_secret;
  std::optional<SecretBytes> path_secret;
  std::vector<PskId> psks;

  void write(tls::Writer& w) const;
  static Result<GroupSecrets> read(tls::Reader& r);
};

struct EncryptedGroupSecrets {
  Bytes new_member;  // KeyPackageRef
  HpkeCiphertext encrypted_group_secrets;
};

struct Welcome {
  uint16_t cipher_suite = kCipherSuite;
  std::vector<EncryptedGroupSecrets> secrets;
  Bytes encrypted_group_info;

  void write(tls::Writer& w) const;
  static Result<Welcome> read(tls::Reader& r);
  Result<Bytes> encode() const;

  // The entry addressed to a key package, or nullptr.
  const EncryptedGroupSecrets* entry_for(ByteView key_package_ref) const;
};

// One new member of a Welcome.
struct WelcomeRecipient {
  Bytes key_package_ref;
  Bytes init_key;
  // The committer's path secret at the lowest node it shares with this member, if the commit had
  // a path.
  const SecretBytes* path_secret = nullptr;
};

// Seals `group_info` under the welcome secret and the group secrets to every recipient.
Result<Welcome> seal_welcome(const GroupInfo& group_info, ByteView joiner_secret, ByteView psk_secret,
                             const std::vector<PskId>& psks, const std::vector<WelcomeRecipient>& recipients);

// The joiner's side: its GroupSecrets, opened with the init key of the package they name ...
Result<GroupSecrets> open_group_secrets(const Welcome& welcome, ByteView key_package_ref,
                                        ByteView init_private_key);
// ... and the GroupInfo, once the PSK secret of `secrets.psks` is known (all zero without PSKs).
Result<GroupInfo> open_group_info(const Welcome& welcome, ByteView joiner_secret, ByteView psk_secret);

}  // namespace nalvek::mls
