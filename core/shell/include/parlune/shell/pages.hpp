#pragma once
// The compiled-in web pages: a perfect-hash table over brotli-compressed files, generated at build
// time by the embed_pages tool. The table is constant data; looking a path up costs two hashes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <parlune/shell/error.hpp>

namespace parlune::shell {

struct PageFile {
  std::string_view path;  // with a leading "/", e.g. "/assets/popup-AbC123.js"
  std::string_view mime;
  std::span<const unsigned char> brotli;  // a plain brotli stream of the whole file
  std::size_t size;                       // the file's size once decompressed
};

// One member of a family of string hashes, picked by `seed`: FNV-1a over the bytes, then a 64-bit
// finaliser, because FNV-1a alone leaves the low bits of short keys poorly mixed for a modulo.
// The embedding tool searches seeds with this very function, so both sides must stay in step.
constexpr std::uint64_t page_hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t hash = 0xcbf29ce484222325ull ^ (seed * 0x9e3779b97f4a7c15ull);
  for (char c : key) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdull;
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ull;
  hash ^= hash >> 33;
  return hash;
}

// Hash and displace: a key's bucket is page_hash(key, bucket_seed) % buckets, and its file sits at
// index page_hash(key, displacements[bucket]) % files. The tool orders `files` to match.
class PageTable {
 public:
  constexpr PageTable(std::span<const PageFile> files, std::uint64_t bucket_seed,
                      std::span<const std::uint32_t> displacements)
      : files_(files), bucket_seed_(bucket_seed), displacements_(displacements) {}

  // The file stored under exactly `path`, or nullptr.
  const PageFile* find(std::string_view path) const;

  std::span<const PageFile> files() const { return files_; }

 private:
  std::span<const PageFile> files_;
  std::uint64_t bucket_seed_;
  std::span<const std::uint32_t> displacements_;
};

// The whole file, decompressed; an error when the stream is damaged or its length is not `size`.
Result<std::string> decompress(const PageFile& file);

// The content type a page file is served with, from its extension; "application/octet-stream"
// when the extension is unknown.
std::string_view mime_for_path(std::string_view path);

}  // namespace parlune::shell
