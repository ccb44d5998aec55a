// A small group built from our own leaves: commits with paths, joiners from path secrets, and the
// faults that tree validation, proposal lists and TreeKEM must refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "crypto/ed25519.h"
#include "crypto/hpke.h"
#include "crypto/random.h"
#include "mls/proposal_list.h"
#include "mls/tree_math.h"
#include "mls/treekem.h"

namespace nalvek::mls {
namespace {

// One simulated member: the public leaf, the seed that signs for it, and the private tree keys it
// holds. The tests must keep `leaf` and `keys` in step with the tree after each commit.
struct Person {
  LeafNode leaf;
  SecretBytes seed;
  TreePrivateKeys keys;
};

// A fixed time keeps the lifetime checks independent of the real clock.
constexpr uint64_t kNow = 1'800'000'000;
constexpr uint64_t kDay = 86'400;

// Builds a member with fresh random keys, so two people never share a key unless a test copies one
// on purpose. The leaf index stays for the caller to set, once the leaf has a place in a tree.
Person make_person(const char* name) {
  Person p;
  p.seed = SecretBytes(32);
  EXPECT_TRUE(crypto::random_bytes(p.seed.span()).ok());
  auto pub = crypto::ed25519_public(p.seed).value();
  auto enc = crypto::hpke::generate_key_pair().value();
  LeafNode& l = p.leaf;
  l.encryption_key = enc.public_key;
  l.signature_key.assign(pub.begin(), pub.end());
  // The credential holds the bytes of the name without the terminating zero.
  l.credential = Credential::basic(ByteView(reinterpret_cast<const uint8_t*>(name), std::strlen(name)));
  l.capabilities = Capabilities{{kProtocolVersionMls10}, {kCipherSuite}, {}, {}, {kCredentialBasic}};
  l.source = LeafNodeSource::KeyPackage;
  l.lifetime = own_leaf_lifetime(kNow);
  // Signing comes after all the fields it covers are set. A key package leaf belongs to no group
  // yet, so MLS leaves the group id and leaf index out of its signature, and the empty id and 0
  // stand in for them.
  EXPECT_TRUE(l.sign(p.seed, {}, 0).ok());
  p.keys.leaf_key = std::move(enc.private_key);
  return p;
}

const Bytes kGroupId{'g', 'r', 'o', 'u', 'p'};

// The group context stand-in: anything both sides agree on binds the ciphertexts.
Bytes context_of(const RatchetTree& tree) { return tree.tree_hash().value(); }

// Alice, Bob and Carol sit at leaves 0, 1 and 2, which are nodes 0, 2 and 4 of a tree four leaves
// wide. `tree_` is the group's current public state and each Person holds that member's private
// side. Tests that need a faulty or alternative state work on a copy of `tree_`.
class SmallGroup : public ::testing::Test {
 protected:
  // A creates the group, adds B and C and commits with a path; B and C join from path secrets.
  void SetUp() override {
    a_ = make_person("alice");
    b_ = make_person("bob");
    c_ = make_person("carol");
    tree_ = RatchetTree(a_.leaf);
    a_.keys.leaf_index = 0;
    b_.keys.leaf_index = tree_.add_leaf(b_.leaf).value();
    c_.keys.leaf_index = tree_.add_leaf(c_.leaf).value();
    ASSERT_EQ(c_.keys.leaf_index, 2u);

    // This call already puts the new path into `tree_`, so the context taken on the next lines
    // hashes the tree as it is after the commit.
    auto prepared = prepare_update_path(tree_, 0, a_.leaf, a_.seed, kGroupId);
    ASSERT_TRUE(prepared.ok());
    // Leaves 1 and 2 are the new members and are left out as recipients. They are the only other
    // members, so no node of the path carries a ciphertext.
    ASSERT_TRUE(encrypt_update_path(tree_, prepared.value(), context_of(tree_), {1, 2}).ok());
    // New members get their secrets through the Welcome, never through the path.
    for (const auto& node : prepared.value().path.nodes) EXPECT_TRUE(node.encrypted_path_secret.empty());
    a_.keys = prepared.value().keys;
    for (Person* p : {&b_, &c_}) {
      // The lowest node shared with the committer decides where a joiner enters the path: node 1
      // for B (nodes 0 and 2) and the root 3 for C (nodes 0 and 4).
      const uint32_t shared = tree_math::common_ancestor(0, tree_math::leaf_node(p->keys.leaf_index));
      const SecretBytes* secret = prepared.value().path_secret_at(shared);
      ASSERT_NE(secret, nullptr);
      // From the shared node upward the joiner derives the remaining secrets itself, so B and C
      // must end at the same commit secret although they start at different nodes.
      auto commit_secret = apply_path_secret(tree_, 0, shared, *secret, p->keys);
      ASSERT_TRUE(commit_secret.ok());
      EXPECT_EQ(commit_secret.value(), prepared.value().commit_secret);
      EXPECT_TRUE(p->keys.consistent_with(tree_));
    }
  }

  // `committer` commits a path (adding nothing); every other listed member processes it.
  void commit_path(Person& committer, const std::vector<Person*>& others) {
    // Saved first because prepare_update_path changes `tree_`, while the receivers have to start
    // from the tree before the commit.
    RatchetTree before = tree_;
    auto prepared = prepare_update_path(tree_, committer.keys.leaf_index, committer.leaf, committer.seed, kGroupId);
    ASSERT_TRUE(prepared.ok());
    ASSERT_TRUE(encrypt_update_path(tree_, prepared.value(), context_of(tree_), {}).ok());
    committer.keys = prepared.value().keys;
    // The path carries a newly signed leaf for the committer. Keeping it makes the next commit by
    // this person start from the current leaf.
    committer.leaf = prepared.value().path.leaf_node;
    for (Person* p : others) {
      // Each receiver merges into its own copy, so no receiver profits from the work of the one
      // before it.
      RatchetTree theirs = before;
      ASSERT_TRUE(merge_update_path(theirs, committer.keys.leaf_index, prepared.value().path, kGroupId, {}).ok());
      EXPECT_EQ(theirs.tree_hash().value(), tree_.tree_hash().value());
      // Merging had to come first: the context is the hash of the merged tree and must equal the
      // one used for encryption. On success the call also updates the receiver's keys, which later
      // commits depend on.
      auto out = decrypt_update_path(theirs, committer.keys.leaf_index, prepared.value().path, context_of(theirs), {},
                                     p->keys);
      ASSERT_TRUE(out.ok()) << out.error().message;
      EXPECT_EQ(out.value().commit_secret, prepared.value().commit_secret);
      EXPECT_TRUE(p->keys.consistent_with(theirs));
    }
  }

  Person a_, b_, c_;
  RatchetTree tree_;
};

TEST_F(SmallGroup, JoinedTreeIsValid) {
  auto valid = validate_tree(tree_, kGroupId, {});
  EXPECT_TRUE(valid.ok()) << valid.error().message;
  // The tree hash covers the nodes, so equal hashes show that encoding and decoding lost nothing
  // that counts.
  auto decoded = RatchetTree::decode(tree_.encode().value());
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded.value().tree_hash().value(), tree_.tree_hash().value());
}

TEST_F(SmallGroup, EveryMemberFollowsCommits) {
  // Each commit is decrypted with keys left by the one before it, so an error in updating a
  // receiver's keys makes a later commit fail.
  commit_path(b_, {&a_, &c_});
  commit_path(c_, {&a_, &b_});
  commit_path(a_, {&b_, &c_});
  EXPECT_TRUE(validate_tree(tree_, kGroupId, {}).ok());
}

TEST_F(SmallGroup, UnmergedLeafIsLeftOutOfTheSiblingHash) {
  commit_path(b_, {&a_, &c_});
  Person d = make_person("dave");
  d.keys.leaf_index = tree_.add_leaf(d.leaf).value();
  ASSERT_EQ(d.keys.leaf_index, 3u);
  // D sits at leaf 3, which is node 6, below nodes 5 and 3. Node 5 is still blank and can't list
  // it, so only the root, which got its key from B's path, records D as unmerged.
  EXPECT_EQ(tree_.parent(3)->unmerged_leaves, (std::vector<uint32_t>{3}));
  // An unmerged leaf doesn't know the node's key, so encrypting to node 3 also means encrypting to
  // D's own node 6.
  EXPECT_EQ(tree_.resolution(3), (std::vector<uint32_t>{3, 6}));
  auto valid = validate_tree(tree_, kGroupId, {});
  EXPECT_TRUE(valid.ok()) << valid.error().message;

  // D shares node 5 with C, so C's next path encrypts node 5's secret to D's leaf and merges it.
  commit_path(c_, {&a_, &b_, &d});
  // D received the new root secret with this commit, so it no longer has to be listed apart.
  EXPECT_TRUE(tree_.parent(3)->unmerged_leaves.empty());
  EXPECT_TRUE(validate_tree(tree_, kGroupId, {}).ok());
}

TEST_F(SmallGroup, KeysOfChangedNodesAreDropped) {
  ASSERT_EQ(a_.keys.path_keys.size(), 2u);  // nodes 1 and 3
  // C's path replaces the root only; B's removal blanks both of A's parents.
  const RatchetTree before = tree_;
  // The empty list means that nobody processes the commit, which leaves A's keys as they were and
  // now partly out of date.
  commit_path(c_, {});
  TreePrivateKeys keys = a_.keys;
  // Comparing the two trees shows that node 3 changed and node 1 did not, so of A's two path keys
  // the one for node 1 stays.
  keys.drop_stale(before, tree_);
  EXPECT_EQ(keys.path_keys.size(), 1u);
  EXPECT_NE(keys.key_for(1), nullptr);
  EXPECT_TRUE(keys.consistent_with(tree_));

  RatchetTree removed = tree_;
  removed.remove_leaf(1);
  // Only the path keys go; A's leaf key still fits its leaf, which is why the keys remain
  // consistent with the smaller set of parents.
  keys.drop_stale(tree_, removed);
  EXPECT_TRUE(keys.path_keys.empty());
  EXPECT_TRUE(keys.consistent_with(removed));
}

TEST_F(SmallGroup, ExternalJoinerCommitsFromItsOwnNewLeaf) {
  // The joiner places itself at the leftmost free leaf and commits from there; members place the
  // path's leaf the same way before merging it.
  Person e = make_person("erin");
  // The joiner works on a copy, because the members below must start from `tree_` without the new
  // leaf.
  RatchetTree joiner_view = tree_;
  e.keys.leaf_index = joiner_view.add_leaf(e.leaf).value();
  ASSERT_EQ(e.keys.leaf_index, 3u);
  auto prepared = prepare_update_path(joiner_view, 3, e.leaf, e.seed, kGroupId);
  ASSERT_TRUE(prepared.ok());
  ASSERT_TRUE(encrypt_update_path(joiner_view, prepared.value(), context_of(joiner_view), {}).ok());
  for (Person* p : {&a_, &b_, &c_}) {
    RatchetTree theirs = tree_;
    // Members add the leaf carried in the path and not the one E started with, since a commit
    // shows them only the former.
    ASSERT_EQ(theirs.add_leaf(prepared.value().path.leaf_node).value(), 3u);
    auto merged = merge_update_path(theirs, 3, prepared.value().path, kGroupId, {});
    ASSERT_TRUE(merged.ok()) << merged.error().message;
    EXPECT_EQ(theirs.tree_hash().value(), joiner_view.tree_hash().value());
    // C shares node 5 with E while A and B meet E only at the root, so the loop covers entry into
    // the path at two heights.
    auto out = decrypt_update_path(theirs, 3, prepared.value().path, context_of(theirs), {}, p->keys);
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_EQ(out.value().commit_secret, prepared.value().commit_secret);
  }
}

TEST_F(SmallGroup, RememberedHashesFollowEveryChange) {
  // A decoded copy knows no hashes yet: its tree hash is computed afresh.
  auto expect_fresh = [](const RatchetTree& t, const char* after) {
    // Calling tree_hash here also fills the remembered hashes of the tree, so the next change has
    // old values to invalidate. A change that forgets one gives a hash different from that of the
    // decoded copy.
    ASSERT_EQ(t.tree_hash().value(), RatchetTree::decode(t.encode().value()).value().tree_hash().value()) << after;
  };
  expect_fresh(tree_, "a path");
  commit_path(b_, {&a_, &c_});
  expect_fresh(tree_, "another path");
  Person d = make_person("dave");
  d.keys.leaf_index = tree_.add_leaf(d.leaf).value();
  expect_fresh(tree_, "an add below a non-blank parent");
  Person e = make_person("erin");
  // Leaves 0 to 3 are taken, so the fifth member goes to leaf 4 and the tree doubles from four
  // leaves to eight.
  ASSERT_EQ(tree_.add_leaf(e.leaf).value(), 4u);
  expect_fresh(tree_, "an add that widens the tree");
  LeafNode updated = c_.leaf;
  updated.encryption_key = crypto::hpke::generate_key_pair().value().public_key;
  tree_.update_leaf(2, updated);
  expect_fresh(tree_, "an update");
  // This puts D's keys into the tree twice. That doesn't matter here, as only hashes are compared
  // and the tree is not validated.
  tree_.set_leaf(1, d.leaf);
  expect_fresh(tree_, "a leaf replaced");
  // Without leaf 4 the right half is empty, so the tree shrinks back to four leaves.
  tree_.remove_leaf(4);
  expect_fresh(tree_, "a removal that narrows the tree");
  tree_.remove_leaf(0);
  expect_fresh(tree_, "a removal");
}

TEST_F(SmallGroup, RemovingTrailingMembersTruncates) {
  EXPECT_EQ(tree_.leaf_count(), 4u);
  tree_.remove_leaf(1);
  EXPECT_EQ(tree_.leaf_count(), 4u);  // C still sits in the right half
  // Removing a leaf blanks its direct path: B is node 2, whose parents are 1 and 3.
  EXPECT_TRUE(tree_.is_blank(1));
  EXPECT_TRUE(tree_.is_blank(3));
  tree_.remove_leaf(2);
  // With C gone, A is the only member left, and the empty right half is cut off twice: from 4 to
  // 2, then to 1.
  EXPECT_EQ(tree_.leaf_count(), 1u);
  // The tree of one leaf is full, so adding doubles it and uses the new leaf 1.
  EXPECT_EQ(tree_.add_leaf(b_.leaf).value(), 1u);
  EXPECT_EQ(tree_.leaf_count(), 2u);
}

TEST_F(SmallGroup, TreeFaultsAreRefused) {
  // Each `spoil` puts one kind of fault into a copy of the valid tree. Seeds are passed in where
  // the changed leaf has to be signed again.
  struct Case {
    const char* name;
    void (*spoil)(RatchetTree&, const Person& a, const Person& b);
  };
  const Case cases[] = {
      {"leaf re-signed with another parent hash",
       [](RatchetTree& t, const Person& a, const Person&) {
         LeafNode l = *t.leaf(0);
         l.parent_hash[0] ^= 1;
         // Signing again keeps the signature valid, so the changed parent hash is what validation
         // has to notice. A's leaf came from a commit, so its signature covers the group id and
         // index 0.
         ASSERT_TRUE(l.sign(a.seed, kGroupId, 0).ok());
         t.set_leaf(0, l);
       }},
      {"path merged without the leaf that signs it",
       [](RatchetTree& t, const Person&, const Person&) {
         // A's path has two nodes, 1 and 3, hence two keys. Leaf 0 keeps the parent hash of the
         // old keys, so the chain from the leaf no longer matches.
         ASSERT_TRUE(t.merge_path(0, {crypto::hpke::generate_key_pair().value().public_key,
                                      crypto::hpke::generate_key_pair().value().public_key})
                         .ok());
       }},
      {"leaf signature broken",
       [](RatchetTree& t, const Person&, const Person&) {
         LeafNode l = *t.leaf(1);
         l.signature[5] ^= 1;
         t.set_leaf(1, l);
       }},
      {"encryption key shared by two leaves",
       [](RatchetTree& t, const Person&, const Person& b) {
         LeafNode l = *t.leaf(2);
         l.encryption_key = t.leaf(1)->encryption_key;
         t.set_leaf(2, l);
         (void)b;
       }},
      {"signature key shared by two leaves",
       [](RatchetTree& t, const Person&, const Person& b) {
         LeafNode l = *t.leaf(2);
         l.signature_key = b.leaf.signature_key;
         // B's seed fits the copied signature key, so the signature itself verifies. C's leaf
         // still comes from its key package, hence the empty group id and index 0.
         ASSERT_TRUE(l.sign(b.seed, {}, 0).ok());
         t.set_leaf(2, l);
       }},
  };
  for (const auto& c : cases) {
    // A fresh copy per case keeps one fault from hiding the next.
    RatchetTree t = tree_;
    c.spoil(t, a_, b_);
    EXPECT_FALSE(validate_tree(t, kGroupId, {}).ok()) << c.name;
  }
}

TEST_F(SmallGroup, ProposedKeysMustBeNewToTheGroup) {
  auto fresh_key = [] { return crypto::hpke::generate_key_pair().value().public_key; };
  const Bytes parent_key(tree_.encryption_key(3).begin(), tree_.encryption_key(3).end());
  // A blank root would give an empty key, and the cases that reuse a parent's key would then test
  // nothing.
  ASSERT_FALSE(parent_key.empty());
  // B (leaf 1) proposes a new leaf of its own, signed by `signer`.
  auto update = [&](Bytes encryption_key, const Person& signer) {
    Proposal p;
    p.type = ProposalType::Update;
    p.leaf_node = *tree_.leaf(1);
    // With source Update the signature covers the group id and leaf index, so signing below passes
    // kGroupId and 1, unlike in `add`.
    p.leaf_node.source = LeafNodeSource::Update;
    p.leaf_node.encryption_key = std::move(encryption_key);
    // The leaf names the key of whoever signs it. With C as signer the signature is therefore
    // valid, and the clash with C's key in the tree is left as the reason to refuse.
    p.leaf_node.signature_key = signer.leaf.signature_key;
    EXPECT_TRUE(p.leaf_node.sign(signer.seed, kGroupId, 1).ok());
    return p;
  };
  auto add = [&](Bytes encryption_key) {
    Person d = make_person("dave");
    KeyPackage package;
    package.init_key = fresh_key();
    package.leaf_node = d.leaf;
    package.leaf_node.encryption_key = std::move(encryption_key);
    // The leaf is signed again because its encryption key changed, and before the package, whose
    // own signature covers the leaf.
    EXPECT_TRUE(package.leaf_node.sign(d.seed, {}, 0).ok());
    EXPECT_TRUE(package.sign(d.seed).ok());
    return Proposal::add(std::move(package));
  };
  struct Case {
    const char* name;
    Proposal proposal;
    // Leaf 0 is the committer in the call below. MLS doesn't let a committer include its own
    // update, so the updates come from leaf 1 and the adds from leaf 0.
    uint32_t sender;
    bool valid;
  };
  const Case cases[] = {
      {"update with fresh keys", update(fresh_key(), b_), 1, true},
      {"update keeping its encryption key", update(tree_.leaf(1)->encryption_key, b_), 1, false},
      {"update with another member's encryption key", update(tree_.leaf(2)->encryption_key, b_), 1, false},
      {"update with a parent node's key", update(parent_key, b_), 1, false},
      {"update with another member's signature key", update(fresh_key(), c_), 1, false},
      {"add with fresh keys", add(fresh_key()), 0, true},
      {"add with a member's encryption key", add(tree_.leaf(2)->encryption_key), 0, false},
      {"add with a parent node's key", add(parent_key), 0, false},
  };
  for (const Case& c : cases) {
    RatchetTree tree = tree_;
    GroupContext context;
    context.group_id = kGroupId;
    auto applied = apply_proposals(tree, context, {ProposalEntry{&c.proposal, c.sender}}, 0, kNow);
    // The error message is read only when applying failed, as the conditional evaluates just the
    // chosen side.
    EXPECT_EQ(applied.ok(), c.valid) << c.name << (applied.ok() ? "" : ": " + applied.error().message);
  }
}

// However a key_package leaf arrives (in a key package, an Add proposal, the tree of a group being
// joined), a total lifetime longer than the engine's maximum is refused.
TEST_F(SmallGroup, KeyPackageLeavesHaveABoundedLifetime) {
  // Each lifetime goes through three entry points that check leaves separately: key package
  // validation, proposals and tree validation.
  struct Case {
    const char* name;
    Lifetime lifetime;
    bool valid;
  };
  // Starting a day in the past keeps these lifetimes current at kNow, so the total length decides.
  // Exactly 400 days is still allowed and one second more is not.
  const uint64_t start = kNow - kDay;
  const Case cases[] = {
      {"own key packages' lifetime", own_leaf_lifetime(kNow), true},
      {"a year", {start, start + 365 * kDay}, true},
      {"400 days", {start, start + 400 * kDay}, true},
      {"a second over 400 days", {start, start + 400 * kDay + 1}, false},
      {"from 1970 to the end of the clock", {0, std::numeric_limits<uint64_t>::max()}, false},
      {"ends before it begins", {kNow + kDay, kNow - kDay}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Person d = make_person("dave");
    d.leaf.lifetime = c.lifetime;
    // The signature covers the lifetime, so without this every case would fail for a bad
    // signature.
    ASSERT_TRUE(d.leaf.sign(d.seed, {}, 0).ok());
    KeyPackage package;
    package.init_key = crypto::hpke::generate_key_pair().value().public_key;
    package.leaf_node = d.leaf;
    ASSERT_TRUE(package.sign(d.seed).ok());
    // A lifetime that ends before it begins is never current either.
    if (c.lifetime.not_before <= c.lifetime.not_after) {
      EXPECT_EQ(validate_key_package(package, kNow).ok(), c.valid) << "key package";
    }

    RatchetTree tree = tree_;
    GroupContext context;
    context.group_id = kGroupId;
    const Proposal add = Proposal::add(package);
    EXPECT_EQ(apply_proposals(tree, context, {ProposalEntry{&add, 0}}, 0, kNow).ok(), c.valid) << "add proposal";

    // Two leaves under a blank root need no path or parent hash, so D's lifetime decides whether
    // this tree is valid.
    RatchetTree joined(b_.leaf);
    ASSERT_TRUE(joined.add_leaf(d.leaf).ok());
    EXPECT_EQ(validate_tree(joined, kGroupId, {}).ok(), c.valid) << "tree of a group being joined";
  }
}

// These faults must already be refused when the path is merged, before any decryption. Where a
// case changes the leaf it signs it again, so that a broken signature isn't the reason for the
// refusal.
TEST_F(SmallGroup, LeafChecksOfAPath) {
  struct Case {
    const char* name;
    void (*spoil)(UpdatePath&, const Person& b);
  };
  const Case cases[] = {
      {"parent hash changed and re-signed",
       [](UpdatePath& p, const Person& b) {
         p.leaf_node.parent_hash[0] ^= 1;
         ASSERT_TRUE(p.leaf_node.sign(b.seed, kGroupId, 1).ok());
       }},
      {"signed for another leaf index",
       [](UpdatePath& p, const Person& b) { ASSERT_TRUE(p.leaf_node.sign(b.seed, kGroupId, 2).ok()); }},
      {"key_package source",
       [](UpdatePath& p, const Person& b) {
         p.leaf_node.source = LeafNodeSource::KeyPackage;
         // A key_package leaf is signed without group id and index, so this signature is valid for
         // its source; the source is what a path may not have.
         ASSERT_TRUE(p.leaf_node.sign(b.seed, {}, 0).ok());
       }},
      {"node key already in the tree",
       [](UpdatePath& p, const Person&) { p.nodes[0].encryption_key = p.nodes[1].encryption_key; }},
      {"one node too few", [](UpdatePath& p, const Person&) { p.nodes.pop_back(); }},
      {"credential not basic",
       [](UpdatePath& p, const Person& b) {
         p.leaf_node.credential = Credential{kCredentialX509, {}, {Bytes{1}}};
         ASSERT_TRUE(p.leaf_node.sign(b.seed, kGroupId, 1).ok());
       }},
  };
  // B prepares its commit on a copy, which leaves `tree_` as the state the receivers are in.
  RatchetTree mine = tree_;
  auto prepared = prepare_update_path(mine, 1, b_.leaf, b_.seed, kGroupId);
  ASSERT_TRUE(prepared.ok());
  ASSERT_TRUE(encrypt_update_path(mine, prepared.value(), context_of(mine), {}).ok());
  for (const auto& c : cases) {
    // The prepared path is copied for each case, so every fault starts from the same valid path.
    UpdatePath path = prepared.value().path;
    c.spoil(path, b_);
    RatchetTree theirs = tree_;
    EXPECT_FALSE(merge_update_path(theirs, 1, path, kGroupId, {}).ok()) << c.name;
  }
  // A path reusing a key of the current tree.
  UpdatePath reused = prepared.value().path;
  // Entry 1 is the root's new key, here replaced by the encryption key of C's leaf. The case above
  // repeats a key within the path; this one repeats a key that the tree already holds.
  reused.nodes[1].encryption_key = tree_.leaf(2)->encryption_key;
  RatchetTree theirs = tree_;
  EXPECT_FALSE(merge_update_path(theirs, 1, reused, kGroupId, {}).ok());
}

TEST_F(SmallGroup, DecryptionFaults) {
  RatchetTree mine = tree_;
  auto prepared = prepare_update_path(mine, 1, b_.leaf, b_.seed, kGroupId);
  ASSERT_TRUE(prepared.ok());
  ASSERT_TRUE(encrypt_update_path(mine, prepared.value(), context_of(mine), {}).ok());
  RatchetTree theirs = tree_;
  // The unspoiled path is merged once, so the faults below can concern only the ciphertexts and
  // the context.
  ASSERT_TRUE(merge_update_path(theirs, 1, prepared.value().path, kGroupId, {}).ok());
  const Bytes context = context_of(theirs);

  struct Case {
    const char* name;
    void (*spoil)(UpdatePath&, Bytes& context);
  };
  // C is the receiver. B's path holds node 1, encrypted to A, as entry 0 and the root, encrypted
  // to C, as entry 1. The missing and the extra ciphertext are in entry 0, which C doesn't open,
  // so the number of ciphertexts must be checked for every node and not only for the one being
  // decrypted.
  const Case cases[] = {
      {"ciphertext changed", [](UpdatePath& p, Bytes&) { p.nodes[1].encrypted_path_secret[0].ciphertext[0] ^= 1; }},
      {"ciphertext missing", [](UpdatePath& p, Bytes&) { p.nodes[0].encrypted_path_secret.clear(); }},
      {"extra ciphertext",
       [](UpdatePath& p, Bytes&) { p.nodes[0].encrypted_path_secret.push_back(p.nodes[0].encrypted_path_secret[0]); }},
      {"other group context", [](UpdatePath&, Bytes& ctx) { ctx[0] ^= 1; }},
  };
  for (const auto& c : cases) {
    UpdatePath path = prepared.value().path;
    Bytes ctx = context;
    c.spoil(path, ctx);
    // A copy, so that a case which did change the keys wouldn't disturb the next one.
    TreePrivateKeys keys = c_.keys;
    EXPECT_FALSE(decrypt_update_path(theirs, 1, path, ctx, {}, keys).ok()) << c.name;
    // The check uses `tree_`, the tree before the commit, since after a failure C must still hold
    // its old keys.
    EXPECT_TRUE(keys.consistent_with(tree_)) << c.name << ": keys changed by a failed decryption";
  }
}

// optional<Node> vectors written by hand, for layouts our own tree never produces.
struct RawNode {
  // The type octet and the body are set independently, so a test can place either kind of node at
  // any position. `leaf` only points at a leaf owned elsewhere; when it is null, `parent` is
  // written.
  uint8_t present = 1;
  uint8_t type = 1;
  const LeafNode* leaf = nullptr;
  ParentNode parent;
};

// Writes the nodes as one length-prefixed vector in node order. `trailing` lands behind that
// vector, outside its length, to test that leftover bytes are refused.
Bytes raw_tree(const std::vector<RawNode>& nodes, const Bytes& trailing = {}) {
  tls::Writer w;
  w.vector([&](tls::Writer& out) {
    for (const RawNode& n : nodes) {
      out.u8(n.present);
      // Only presence octet 1 is followed by a body. A blank is the single byte 0, and the invalid
      // octet 2 is written alone too.
      if (n.present != 1) continue;
      out.u8(n.type);
      if (n.leaf) {
        n.leaf->write(out);
      } else {
        n.parent.write(out);
      }
    }
  });
  w.raw(trailing);
  return std::move(w).finish().value();
}

TEST_F(SmallGroup, MalformedTreesDoNotDecode) {
  const LeafNode& a = a_.leaf;
  const LeafNode& b = b_.leaf;
  const ParentNode p{Bytes(32, 9), {}, {}};
  // Presence 0 makes the other fields irrelevant.
  const RawNode blank{0, 0, nullptr, {}};
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // The position in the list is the node number, so even entries must be leaves (type 1) and odd
  // ones parents (type 2). The lists {1, 0} and {1, 1} break the rule that unmerged leaves are
  // strictly ascending.
  const Case cases[] = {
      {"empty", raw_tree({})},
      {"trailing blank", raw_tree({{1, 1, &a, {}}, blank, blank})},
      {"parent at a leaf position", raw_tree({{1, 2, nullptr, p}})},
      {"leaf at a parent position", raw_tree({{1, 1, &a, {}}, {1, 1, &b, {}}, {1, 1, &b, {}}})},
      {"presence octet 2", raw_tree({{2, 1, &a, {}}})},
      {"unsorted unmerged leaves",
       raw_tree({{1, 1, &a, {}}, {1, 2, nullptr, {Bytes(32, 9), {}, {1, 0}}}, {1, 1, &b, {}}})},
      {"repeated unmerged leaf",
       raw_tree({{1, 1, &a, {}}, {1, 2, nullptr, {Bytes(32, 9), {}, {1, 1}}}, {1, 1, &b, {}}})},
      {"bytes after the tree", raw_tree({{1, 1, &a, {}}}, {0})},
  };
  for (const auto& c : cases) {
    auto decoded = RatchetTree::decode(c.bytes);
    ASSERT_FALSE(decoded.ok()) << c.name;
    // The kind matters as well as the failure: these bytes count as unreadable, while a tree that
    // is too large gets another kind further down.
    EXPECT_EQ(decoded.error().kind, ErrorKind::UnreadableMessage) << c.name;
  }
  // Well-formed, with the blanks to a full width synthesised.
  auto padded = RatchetTree::decode(raw_tree({{1, 1, &a, {}}, blank, {1, 1, &b, {}}, blank, {1, 1, &b, {}}}));
  ASSERT_TRUE(padded.ok());
  // Five nodes hold leaves 0 to 2. The next full width is seven nodes, which makes four leaves
  // with the last one blank.
  EXPECT_EQ(padded.value().leaf_count(), 4u);
}

TEST_F(SmallGroup, UnmergedLeavesMustBeMembersBelow) {
  const LeafNode& a = a_.leaf;
  const LeafNode& c = c_.leaf;
  const RawNode blank{0, 0, nullptr, {}};
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Both trees have A at leaf 0 and C at leaf 2. Node 1 lists leaf 1, which is blank, in the first
  // tree, and leaf 2, which is node 4 and not below node 1, in the second.
  const Case cases[] = {
      {"blank unmerged leaf",
       raw_tree({{1, 1, &a, {}}, {1, 2, nullptr, {Bytes(32, 9), {}, {1}}}, blank, blank, {1, 1, &c, {}}})},
      {"unmerged leaf outside the subtree",
       raw_tree({{1, 1, &a, {}}, {1, 2, nullptr, {Bytes(32, 9), {}, {2}}}, blank, blank, {1, 1, &c, {}}})},
  };
  for (const auto& k : cases) {
    auto decoded = RatchetTree::decode(k.bytes);
    // Decoding has to succeed, because these faults concern how nodes relate to each other and are
    // left to verify_structure.
    ASSERT_TRUE(decoded.ok()) << k.name;
    EXPECT_FALSE(decoded.value().verify_structure().ok()) << k.name;
  }
}

TEST_F(SmallGroup, TreesAreBoundedInSize) {
  const RawNode blank{0, 0, nullptr, {}};
  // A and B at the first leaf and at `last_leaf`, one-byte blanks in between.
  auto sparse = [&](uint32_t last_leaf) {
    // A leaf's node number is twice its index, so the list ends exactly at `last_leaf`: index
    // 16383 gives 32767 nodes. Ending with a leaf also avoids the refusal of trailing blanks.
    std::vector<RawNode> nodes(tree_math::leaf_node(last_leaf) + 1, blank);
    nodes.front() = {1, 1, &a_.leaf, {}};
    nodes.back() = {1, 1, &b_.leaf, {}};
    return raw_tree(nodes);
  };
  auto largest = RatchetTree::decode(sparse(kMaxTreeLeaves - 1));
  ASSERT_TRUE(largest.ok()) << largest.error().message;
  EXPECT_EQ(largest.value().leaf_count(), kMaxTreeLeaves);
  // One leaf further needs a tree of twice the width, which must be refused even though nearly all
  // of it is blank.
  auto too_large = RatchetTree::decode(sparse(kMaxTreeLeaves));
  ASSERT_FALSE(too_large.ok());
  EXPECT_EQ(too_large.error().kind, ErrorKind::CoreFailure);
  EXPECT_EQ(too_large.error().message, "ratchet tree has more than 16384 leaves");

  // Once every leaf of the largest tree is taken, adding fails instead of doubling the tree.
  RatchetTree full = std::move(largest).value();
  // A and B already hold two leaves, so counting from 2 fills the rest. Using C's leaf again and
  // again works because add_leaf doesn't look for duplicate keys.
  for (uint32_t i = 2; i < kMaxTreeLeaves; ++i) ASSERT_TRUE(full.add_leaf(c_.leaf).ok());
  auto one_more = full.add_leaf(c_.leaf);
  ASSERT_FALSE(one_more.ok());
  EXPECT_EQ(one_more.error().message, "ratchet tree has more than 16384 leaves");
  // The refused add must leave the tree at its old width.
  EXPECT_EQ(full.leaf_count(), kMaxTreeLeaves);
}

}  // namespace
}  // namespace nalvek::mls
