/*
 * Answers page requests from compressed files held in memory. A request's path is reduced to a
 * file path, matched exactly against the table, and the hit is decompressed anew for each
 * response.
 */
#include "webshell/page_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace vantorix::platform {
namespace {

std::string_view request_path(std::string_view path) {
  // Without "?" or "#" the search gives npos and substr keeps the whole path. "/a.js?v=2" becomes
  // "/a.js"; "/?x" becomes "/" and so "/index.html".
  path = path.substr(0, path.find_first_of("?#"));
  return path.empty() || path == "/" ? "/index.html" : path;
}

// The result points into the caller's table, so it is valid only as long as that table.
const EmbeddedFile* find(std::span<const EmbeddedFile> files, std::string_view path) {
  auto found = std::ranges::find(files, request_path(path), &EmbeddedFile::path);
  return found == files.end() ? nullptr : &*found;
}

}  // namespace

std::string_view mime_type_for(std::string_view file_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
  }};
  for (const auto& [extension, type] : kTypes) {
    if (file_name.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

std::optional<std::string> brotli_decompress(std::span<const unsigned char> data,
                                             std::size_t size) {
  std::string out(size, '\0');
  std::size_t out_size = size;
  // out_size goes in as the buffer's capacity and comes back as the bytes written. A shorter
  // result is refused too, since the rest of the buffer would still be NULs.
  if (BrotliDecoderDecompress(data.size(), data.data(), &out_size,
                              reinterpret_cast<std::uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != size) {
    return std::nullopt;
  }
  return out;
}

bool PageAssets::contains(std::string_view path) const { return find(files_, path) != nullptr; }

PageResponse PageAssets::serve(std::string_view path) const {
  if (const EmbeddedFile* file = find(files_, path)) {
    // A file that fails to decompress falls through to the same 404 as an unknown path.
    if (auto body = brotli_decompress(file->brotli, file->size)) {
      return {200, std::string(file->mime), std::move(*body)};
    }
  }
  return {404, "text/plain; charset=utf-8", "not found"};
}

}  // namespace vantorix::platform
