#pragma once
// The front end, embedded in the executable at build time, each file gzip-compressed.
#include <cstddef>
#include <string_view>

namespace corvanel::server {

struct Asset {
  std::string_view path;  // "/index.html", "/assets/index-3f2a.js"
  std::string_view mime;
  const unsigned char* gzip;
  std::size_t gzipSize;
  std::size_t size;  // uncompressed
  std::string_view etag;
};

const Asset* findAsset(std::string_view path);
std::size_t assetCount();

}  // namespace corvanel::server
