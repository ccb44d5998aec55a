// Labelled derivations, references, signatures and encryption against crypto-basics.json.
#include "mls/labels.h"
#include "vector_cases.h"

namespace nalvek::mls {
namespace {

using test::hex_of;
using test::must;
using test::to_bytes;

// Labels are plain text in the vectors, unlike the hex fields. at() throws when the key is absent.
std::string text(const nlohmann::json& j, const char* key) { return j.at(key).get<std::string>(); }

TEST(CryptoBasicsVectors, AllCases) {
  test::for_each_case("crypto-basics.json", [](const nlohmann::json& c) {
    const auto& rh = c["ref_hash"];
    EXPECT_EQ(test::hex(must(ref_hash(text(rh, "label"), hex_of(rh, "value")))), test::text_of(rh, "out"));

    const auto& ewl = c["expand_with_label"];
    EXPECT_EQ(test::hex(must(expand_with_label(hex_of(ewl, "secret"), text(ewl, "label"), hex_of(ewl, "context"),
                                              ewl["length"].get<uint16_t>()))), test::text_of(ewl, "out"));

    const auto& ds = c["derive_secret"];
    // No context or length is passed, because MLS fixes them here to an empty context and the hash
    // size.
    EXPECT_EQ(test::hex(must(derive_secret(hex_of(ds, "secret"), text(ds, "label")))), test::text_of(ds, "out"));

    const auto& dts = c["derive_tree_secret"];
    EXPECT_EQ(test::hex(must(derive_tree_secret(hex_of(dts, "secret"), text(dts, "label"),
                                               dts["generation"].get<uint32_t>(), dts["length"].get<uint16_t>()))), test::text_of(dts, "out"));

    const auto& swl = c["sign_with_label"];
    const Bytes pub = hex_of(swl, "pub"), content = hex_of(swl, "content");
    EXPECT_TRUE(verify_with_label(pub, text(swl, "label"), content, hex_of(swl, "signature")));
    // The vector's signature tests our verifier, and our own signature must then pass that same
    // verifier. Under another label it must fail, because the label is part of the signed bytes.
    const Bytes ours = must(sign_with_label(hex_of(swl, "priv"), text(swl, "label"), content));
    EXPECT_TRUE(verify_with_label(pub, text(swl, "label"), content, ours));
    EXPECT_FALSE(verify_with_label(pub, "OtherLabel", content, ours));

    const auto& enc = c["encrypt_with_label"];
    const Bytes priv = hex_of(enc, "priv"), context = hex_of(enc, "context"), plaintext = hex_of(enc, "plaintext");
    const std::string label = text(enc, "label");
    const HpkeCiphertext given{hex_of(enc, "kem_output"), hex_of(enc, "ciphertext")};
    EXPECT_EQ(must(decrypt_with_label(priv, label, context, given)), plaintext);
    // Sealing draws a fresh ephemeral key, so the output can't be compared with the vector's
    // ciphertext and is opened again instead.
    const HpkeCiphertext sealed = must(encrypt_with_label(hex_of(enc, "pub"), label, context, plaintext));
    EXPECT_EQ(must(decrypt_with_label(priv, label, context, sealed)), plaintext);
    // The label is bound into the encryption too, so the right key with another label must not
    // open it.
    EXPECT_FALSE(decrypt_with_label(priv, "OtherLabel", context, sealed).ok());
  });
}

}  // namespace
}  // namespace nalvek::mls
