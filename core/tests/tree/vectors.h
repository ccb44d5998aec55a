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

// The parsed file, or a null value (with a GoogleTest failure) if it cannot be read.
inline nlohmann::json load_vector(const std::string& name) {
  std::ifstream in(vector_dir() / name);
  if (!in) {
    ADD_FAILURE() << "missing test vector file " << (vector_dir() / name);
    return nullptr;
  }
  return nlohmann::json::parse(in);
}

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
