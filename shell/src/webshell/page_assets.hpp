// The page's files, Brotli-compressed at build time and compiled into the executable.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantorix::platform {

struct EmbeddedFile {
  std::string_view path;  // "/index.html", "/assets/index-1a2b3c.js"
  std::string_view mime;
  std::size_t size;  // before compression
  std::span<const unsigned char> brotli;
};

struct PageResponse {
  int status;  // 200 or 404
  std::string mime;
  std::string body;
};

// Serves the embedded files by the path of a request address.
class PageAssets {
 public:
  explicit PageAssets(std::span<const EmbeddedFile> files) : files_(files) {}

  bool contains(std::string_view path) const;
  // `path` is the address's path; a query or fragment is ignored, "/" is "/index.html".
  PageResponse serve(std::string_view path) const;

 private:
  std::span<const EmbeddedFile> files_;
};

// The MIME type the page packer gives a file name, by its extension.
std::string_view mime_type_for(std::string_view file_name);

// Decompresses Brotli data of a known decompressed size.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> data, std::size_t size);

}  // namespace vantorix::platform
