#pragma once
// The web client's built files, brotli-compressed into the executable by tools/embed.
#include <cstddef>
#include <span>
#include <string_view>

namespace nalvek::assets {

struct EmbeddedFile {
  std::string_view path;      // absolute: "/index.html", "/assets/app-1234.js"
  std::string_view mimeType;
  const unsigned char* data;  // brotli stream
  std::size_t size;
  std::size_t rawSize;
  std::string_view contentSecurityPolicy;  // HTML pages: the policy written into the page
};

// Sorted by path.
std::span<const EmbeddedFile> embeddedFiles();

const EmbeddedFile* findEmbeddedFile(std::string_view path);

}  // namespace nalvek::assets
