#pragma once
// Loading of the MLS working group's test vectors for the native tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "crypto/bytes.h"

namespace nalvek::test {

inline std::filesystem::path vector_dir() {
  const char* env = std::getenv("MLS_TEST_VECTORS");
  return (env && *env) ? std::filesystem::path(env) : std::filesystem::path(MLS_TEST_VECTORS_DEFAULT);
}

// Whether the vectors come from somewhere other than the project's own directory.
inline bool foreign_vector_dir() {
  return std::filesystem::path(MLS_TEST_VECTORS_DEFAULT).lexically_normal() != vector_dir().lexically_normal();
}

// The parsed file, or null if it is absent.
inline nlohmann::json load_vector(const std::string& name) {
  std::ifstream in(vector_dir() / name);
  if (!in) return nullptr;
  return nlohmann::json::parse(in);
}

}  // namespace nalvek::test

// Binds `var` to the cases of vector file `name`. A file missing from a directory named in
// MLS_TEST_VECTORS skips the test; missing from the project's own vectors, it fails.
#define LOAD_VECTOR_OR_SKIP(var, name)                                                              \
  const nlohmann::json var = ::nalvek::test::load_vector(name);                                    \
  if (var.is_null()) {                                                                             \
    if (::nalvek::test::foreign_vector_dir()) GTEST_SKIP() << name << " not in " << ::nalvek::test::vector_dir(); \
    FAIL() << "missing test vector file " << (::nalvek::test::vector_dir() / name);                  \
  }

namespace nalvek::test {

inline Bytes from_hex(const std::string& hex) {
  Bytes out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline Bytes hex_field(const nlohmann::json& j, const char* key) {
  return from_hex(j.at(key).get<std::string>());
}

}  // namespace nalvek::test
