/*
 * Finds the vector directory from MLS_TEST_VECTORS or the built-in default, parses one file there
 * and hands its cases one by one to a test's callback, with small helpers for hex and JSON fields.
 * Skips and fatal failures return only from the function they stand in, so for_each_case must stay
 * void, and code after a call to it still runs.
 */
#pragma once
// Runs every ciphersuite-1 case of one test-vector file and reports how many ran.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "crypto/bytes.h"
#include "crypto/result.h"

namespace nalvek::test {

// An empty variable counts as unset here and in vectors_path. The two must agree, because this
// answer decides whether a missing file fails or skips.
inline bool using_default_vector_dir() {
  const char* env = std::getenv("MLS_TEST_VECTORS");
  return !(env && *env) || std::filesystem::path(env) == std::filesystem::path(MLS_TEST_VECTORS_DEFAULT);
}

inline std::filesystem::path vectors_path() {
  const char* env = std::getenv("MLS_TEST_VECTORS");
  return (env && *env) ? std::filesystem::path(env) : std::filesystem::path(MLS_TEST_VECTORS_DEFAULT);
}

// Takes two digits per byte, so "0aff" becomes 0x0a, 0xff; empty text gives no bytes.
inline Bytes unhex(const std::string& hex) {
  Bytes out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline Bytes hex_of(const nlohmann::json& j, const char* key) { return unhex(j.at(key).get<std::string>()); }

inline Bytes to_bytes(ByteView v) { return Bytes(v.begin(), v.end()); }

inline std::string hex(ByteView v) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : v) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

inline std::string text_of(const nlohmann::json& j, const char* key) { return j.at(key).get<std::string>(); }

// Calls `run(case)` for every case of cipher suite 1 in `file`. A missing directory skips; a
// missing file fails when the default directory is in use and skips otherwise; a file without a
// single case fails.
template <class F>
void for_each_case(const std::string& file, F&& run) {
  const auto dir = vectors_path();
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "test vector directory " << dir << " not found";
  const auto path = dir / file;
  if (!std::filesystem::exists(path)) {
    if (using_default_vector_dir()) FAIL() << "missing test vector file " << path;
    GTEST_SKIP() << file << " not present in " << dir;
  }
  std::ifstream in(path);
  // With exceptions off, bad JSON comes back as a discarded value, which the next line turns into
  // a failure.
  const auto cases = nlohmann::json::parse(in, nullptr, false);
  ASSERT_FALSE(cases.is_discarded()) << path << " is not JSON";
  int count = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // A case without a cipher_suite field is run as well.
    if (c.contains("cipher_suite") && c["cipher_suite"].get<int>() != 1) continue;
    SCOPED_TRACE(file + " case " + std::to_string(i));
    run(c);
    ++count;
  }
  std::printf("%s: %d cases run\n", file.c_str(), count);
  EXPECT_GT(count, 0) << file << " yielded no cases";
}

// Lets a test go on after an error: the failure is recorded and a default-built T is returned, so
// T needs a default constructor. On success the reference points into r, so r must outlive its
// use.
template <class T>
const T& must(const Result<T>& r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  static const T empty{};
  return r.ok() ? r.value() : empty;
}

}  // namespace nalvek::test
