/*
 * Checks the embedded page table against the fixtures folder, its answers to near-miss paths, the
 * mapping from extension to MIME type, decompression of damaged Brotli streams, and the build
 * tool's perfect hash. The perfect-hash tests lay keys into slots the way the tool does and then
 * look each one up through a run-time PageTable built from the tool's seed and displacements, so
 * the tool and the table must agree on the hash. Generated names are the same for a given seed, so
 * every run tests the same key sets.
 */
#include <parlune/shell/pages.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../tools/perfect_hash.hpp"

namespace parlune::shell::testing {
// Defined by the table the build embeds from fixtures/pages.
const PageTable& fixture_pages();
}  // namespace parlune::shell::testing

namespace parlune::shell {
namespace {

namespace fs = std::filesystem;

// Set by the build to the folder the table was embedded from, so the test walks the same files.
const fs::path fixture_dir = PARLUNE_PAGE_FIXTURES_DIR;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The whole file is read in binary mode, so it can be compared byte for byte with the
  // decompressed entry.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PageTable, HoldsEveryFileOfTheFolderByteExact) {
  const PageTable& table = testing::fixture_pages();
  std::size_t on_disk = 0;
  for (const auto& entry : fs::recursive_directory_iterator(fixture_dir)) {
    if (!entry.is_regular_file()) continue;
    ++on_disk;
    // A table key is the path relative to the folder, with forward slashes and a leading slash:
    // assets/main-T3st01.js becomes /assets/main-T3st01.js.
    const std::string key = "/" + entry.path().lexically_relative(fixture_dir).generic_string();
    SCOPED_TRACE(key);
    const PageFile* file = table.find(key);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->path, key);
    EXPECT_EQ(file->mime, mime_for_path(key));
    auto bytes = decompress(*file);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
    EXPECT_EQ(*bytes, read_bytes(entry.path()));
  }
  // Together with the loop, this checks both directions: each file on disk is found, and the table
  // holds no extra entries.
  EXPECT_EQ(table.files().size(), on_disk);
}

TEST(PageTable, MissesReturnNull) {
  // The explicit length of 12 keeps the NUL inside the string; without it the literal would end at
  // the NUL.
  const std::string with_nul("/index.html\0", 12);
  // Lookup is exact: a missing or doubled slash, a changed extension, a different case, a trailing
  // slash, space or NUL all miss.
  const std::vector<std::string> misses = {
      "/unknown.html", "index.html",   "/index",  "/index.htm", "/assets",
      "/assets/",      "/",            "",        "/INDEX.HTML", "/index.html/",
      "//index.html",  "/index.html ", with_nul,
  };
  for (const std::string& path : misses) {
    EXPECT_EQ(testing::fixture_pages().find(path), nullptr) << '"' << path << '"';
  }
}

TEST(PageTable, EmptyTableFindsNothing) {
  // With no files and no displacements, the table must still answer null for any path, the empty
  // one included.
  const PageTable empty({}, 0, {});
  EXPECT_EQ(empty.find("/index.html"), nullptr);
  EXPECT_EQ(empty.find(""), nullptr);
}

TEST(MimeForPath, ByExtension) {
  struct Case {
    std::string_view path;
    std::string_view mime;
  };
  // Only the extension of the last path segment counts, in any case. A name that is only an
  // extension, a trailing dot, no extension or an unknown one such as .gz gives
  // application/octet-stream.
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/assets/popup-AbC123.js", "text/javascript"},
      {"/assets/main-DaXAl7NB.css", "text/css"},
      {"/assets/logo-DiCMAHK3.png", "image/png"},
      {"/assets/icon.svg", "image/svg+xml"},
      {"/data.json", "application/json"},
      {"/LOUD.PNG", "image/png"},
      {"/picker--Y0fOzSb.css", "text/css"},
      {"/archive.tar.gz", "application/octet-stream"},
      {"/README", "application/octet-stream"},
      {"/.html", "application/octet-stream"},
      {"/assets.js/README", "application/octet-stream"},
      {"/trailing.", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(mime_for_path(c.path), c.mime) << c.path;
}

TEST(Decompress, DamagedStreamOrWrongSizeIsAnError) {
  const PageFile* found = testing::fixture_pages().find("/assets/main-T3st01.js");
  ASSERT_NE(found, nullptr);
  const PageFile& real = *found;
  const std::vector<unsigned char> stream(real.brotli.begin(), real.brotli.end());
  ASSERT_GT(stream.size(), 4u);

  // The cases built here are half of the stream, the whole stream with one zero byte after it, and
  // eight 0xff bytes.
  std::vector<unsigned char> truncated(stream.begin(), stream.begin() + stream.size() / 2);
  std::vector<unsigned char> trailing = stream;
  trailing.push_back(0);
  const std::vector<unsigned char> garbage = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

  struct Case {
    const char* name;
    std::span<const unsigned char> brotli;
    std::size_t size;
  };
  // Each case changes either the stream or the declared size. The size must equal the decompressed
  // length exactly, and every error must name the file's path.
  const Case cases[] = {
      {"truncated stream", truncated, real.size},
      {"bytes after the stream", trailing, real.size},
      {"not brotli", garbage, real.size},
      {"no stream at all", {}, real.size},
      {"size one short", stream, real.size - 1},
      {"size one over", stream, real.size + 1},
      {"size zero", stream, 0},
  };
  for (const Case& c : cases) {
    const PageFile damaged{real.path, real.mime, c.brotli, c.size};
    auto result = decompress(damaged);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_NE(result.error().message.find(real.path), std::string::npos)
        << c.name << ": " << result.error().message;
  }
}

// A name as the page build makes them: a word, a content hash, an extension.
std::vector<std::string> generated_names(std::size_t count, unsigned seed) {
  // There are 64 characters, so random() % alphabet.size() picks each one evenly.
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  static constexpr std::string_view extensions[] = {".js", ".css", ".png", ".html"};
  std::mt19937 random(seed);
  std::set<std::string> names;
  // The names go into a set, so they are distinct, and drawing goes on until there are count of
  // them.
  while (names.size() < count) {
    std::string name = "/assets/chunk-";
    for (int i = 0; i < 8; ++i) name += alphabet[random() % alphabet.size()];
    name += extensions[random() % std::size(extensions)];
    names.insert(std::move(name));
  }
  std::vector<std::string> shuffled(names.begin(), names.end());
  // The shuffle uses the same generator, so the order is no longer the set's sorted order but is
  // still the same for a given seed.
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  return shuffled;
}

TEST(PerfectHash, EveryKeyFindsItsOwnSlot) {
  for (std::size_t count : {1u, 2u, 3u, 13u, 100u, 1000u}) {
    SCOPED_TRACE(count);
    // The seed is the count itself, so each size has its own fixed set of names.
    const std::vector<std::string> keys = generated_names(count, static_cast<unsigned>(count));
    auto hash = tools::find_perfect_hash(keys);
    ASSERT_TRUE(hash.has_value()) << hash.error().message;
    ASSERT_EQ(hash->slots.size(), count);

    // Lay the keys out as the tool does and look each one up through the run-time table.
    std::vector<PageFile> files(count);
    // Each slot must be below count and hold exactly one key, so the slots form a permutation.
    std::vector<bool> used(count, false);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t slot = hash->slots[i];
      ASSERT_LT(slot, count);
      ASSERT_FALSE(used[slot]) << "two keys in slot " << slot;
      used[slot] = true;
      files[slot].path = keys[i];
    }
    // The table is built only from the files in slot order, the seed and the displacements. The
    // lookup of key + "x" must miss, so a lookup checks the stored path and not the slot alone.
    const PageTable table(files, hash->bucket_seed, hash->displacements);
    for (const std::string& key : keys) {
      const PageFile* found = table.find(key);
      ASSERT_NE(found, nullptr) << key;
      EXPECT_EQ(found->path, key);
      EXPECT_EQ(table.find(key + "x"), nullptr);
    }
  }
}

// Two runs on the same keys give identical parameters, so building the same pages again gives the
// same table.
TEST(PerfectHash, SameKeysGiveSameParameters) {
  const std::vector<std::string> keys = generated_names(200, 7);
  auto first = tools::find_perfect_hash(keys);
  auto second = tools::find_perfect_hash(keys);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->bucket_seed, second->bucket_seed);
  EXPECT_EQ(first->displacements, second->displacements);
  EXPECT_EQ(first->slots, second->slots);
}

// A repeated key is refused, and the error names it.
TEST(PerfectHash, RepeatedKeyIsAnError) {
  const std::vector<std::string> keys = {"/a.js", "/b.js", "/a.js"};
  auto hash = tools::find_perfect_hash(keys);
  ASSERT_FALSE(hash.has_value());
  EXPECT_NE(hash.error().message.find("/a.js"), std::string::npos);
}

}  // namespace
}  // namespace parlune::shell
