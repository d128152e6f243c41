// embed_pages: compiles a folder of built web pages into a C++ source file.
//
//   embed_pages --input <dir> --output <file.cpp> --symbol <name> [--namespace <ns>]
//
// Every file under <dir> is compressed with brotli (quality 11) and stored under its path with a
// leading "/". The generated file defines `const parlune::shell::PageTable& <ns>::<name>()`.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>
#include <fmt/format.h>

#include <parlune/shell/error.hpp>
#include <parlune/shell/pages.hpp>

#include "perfect_hash.hpp"

namespace {

namespace fs = std::filesystem;
using parlune::shell::fail;
using parlune::shell::Result;

struct Options {
  fs::path input;
  fs::path output;
  std::string symbol;
  std::string name_space;
};

struct Page {
  std::string path;  // with the leading "/"
  std::string compressed;
  std::size_t size = 0;
};

bool is_identifier(std::string_view text) {
  if (text.empty() || std::isdigit(static_cast<unsigned char>(text.front()))) return false;
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_';
  });
}

bool is_namespace(std::string_view text) {
  while (true) {
    const std::size_t separator = text.find("::");
    if (!is_identifier(text.substr(0, separator))) return false;
    if (separator == std::string_view::npos) return true;
    text.remove_prefix(separator + 2);
  }
}

Result<Options> parse_options(int argc, char** argv) {
  std::map<std::string, std::string, std::less<>> values;
  for (int i = 1; i < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag != "--input" && flag != "--output" && flag != "--symbol" && flag != "--namespace") {
      return fail(fmt::format("unknown argument {}", flag));
    }
    if (i + 1 >= argc) return fail(fmt::format("{} needs a value", flag));
    values[std::string(flag)] = argv[i + 1];
  }
  for (const char* required : {"--input", "--output", "--symbol"}) {
    if (!values.contains(required)) return fail(fmt::format("{} is required", required));
  }
  Options options{values["--input"], values["--output"], values["--symbol"],
                  values.contains("--namespace") ? values["--namespace"] : ""};
  if (!is_identifier(options.symbol)) {
    return fail(fmt::format("--symbol {} is not a C++ name", options.symbol));
  }
  if (!options.name_space.empty() && !is_namespace(options.name_space)) {
    return fail(fmt::format("--namespace {} is not a C++ namespace", options.name_space));
  }
  return options;
}

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("cannot open {}", path.string()));
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return fail(fmt::format("cannot read {}", path.string()));
  return bytes;
}

Result<std::string> compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t out_size = out.size();
  const bool ok = !out.empty() &&
                  BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                                        BROTLI_MODE_GENERIC, bytes.size(),
                                        reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                        &out_size, reinterpret_cast<std::uint8_t*>(out.data()));
  if (!ok) return fail("brotli compression failed");
  out.resize(out_size);
  return out;
}

// The files under `root`, sorted by path so that the output does not depend on the file system.
Result<std::vector<Page>> collect_pages(const fs::path& root) {
  std::error_code error;
  if (!fs::is_directory(root, error)) {
    return fail(fmt::format("{} is not a directory", root.string()));
  }
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  if (error) return fail(fmt::format("cannot list {}: {}", root.string(), error.message()));
  if (files.empty()) return fail(fmt::format("{} holds no files", root.string()));

  std::vector<Page> pages;
  for (const fs::path& file : files) {
    auto bytes = read_file(file);
    if (!bytes) return std::unexpected(bytes.error());
    auto compressed = compress(*bytes);
    if (!compressed) {
      return fail(fmt::format("{}: {}", file.string(), compressed.error().message));
    }
    pages.push_back({"/" + file.lexically_relative(root).generic_string(),
                     std::move(*compressed), bytes->size()});
  }
  std::sort(pages.begin(), pages.end(),
            [](const Page& a, const Page& b) { return a.path < b.path; });
  return pages;
}

// A C++ string literal holding `text` exactly; octal escapes are three digits long so that a
// following digit cannot join them.
std::string cpp_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      out += fmt::format("\\{:03o}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void write_bytes(std::string& out, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += i % 16 == 0 ? "\n    " : " ";
    out += fmt::format("0x{:02x},", static_cast<unsigned char>(bytes[i]));
  }
  out += "\n";
}

// `pages` must already be in slot order.
std::string generate_source(const Options& options, const std::vector<Page>& pages,
                            const parlune::tools::PerfectHash& hash) {
  std::string out =
      "// Generated by embed_pages: compiled-in pages. Do not edit.\n"
      "#include <cstdint>\n\n"
      "#include <parlune/shell/pages.hpp>\n\n";
  if (!options.name_space.empty()) out += fmt::format("namespace {} {{\n", options.name_space);
  out += "namespace {\n";

  for (std::size_t i = 0; i < pages.size(); ++i) {
    out += fmt::format("\n// {}\nconstexpr unsigned char page_{}[] = {{", cpp_literal(pages[i].path), i);
    write_bytes(out, pages[i].compressed);
    out += "};\n";
  }

  out += "\nconstexpr parlune::shell::PageFile page_files[] = {\n";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    out += fmt::format("    {{{}, {}, page_{}, {}}},\n", cpp_literal(pages[i].path),
                       cpp_literal(parlune::shell::mime_for_path(pages[i].path)), i, pages[i].size);
  }
  out += "};\n\nconstexpr std::uint32_t page_displacements[] = {";
  for (std::size_t i = 0; i < hash.displacements.size(); ++i) {
    out += fmt::format("{}{}u,", i % 12 == 0 ? "\n    " : " ", hash.displacements[i]);
  }
  out += fmt::format(
      "\n}};\n\nconstexpr parlune::shell::PageTable page_table{{page_files, {}ull, "
      "page_displacements}};\n\n}}  // namespace\n\n"
      "const parlune::shell::PageTable& {}() {{ return page_table; }}\n",
      hash.bucket_seed, options.symbol);
  if (!options.name_space.empty()) out += fmt::format("\n}}  // namespace {}\n", options.name_space);
  return out;
}

// Written beside the target and renamed over it, so that an interrupted run leaves no half file.
Result<void> write_output(const fs::path& output, const std::string& text) {
  fs::path temporary = output;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out.flush()) return fail(fmt::format("cannot write {}", temporary.string()));
  }
  std::error_code error;
  fs::rename(temporary, output, error);
  if (error) return fail(fmt::format("cannot write {}: {}", output.string(), error.message()));
  return {};
}

Result<void> embed(const Options& options) {
  auto pages = collect_pages(options.input);
  if (!pages) return std::unexpected(pages.error());

  std::vector<std::string> keys;
  for (const Page& page : *pages) keys.push_back(page.path);
  auto hash = parlune::tools::find_perfect_hash(keys);
  if (!hash) return std::unexpected(hash.error());

  std::vector<Page> by_slot(pages->size());
  for (std::size_t i = 0; i < pages->size(); ++i) {
    by_slot[hash->slots[i]] = std::move((*pages)[i]);
  }
  return write_output(options.output, generate_source(options, by_slot, *hash));
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "embed_pages: %s\nusage: embed_pages --input <dir> --output <file.cpp> "
                 "--symbol <name> [--namespace <ns>]\n",
                 options.error().message.c_str());
    return 2;
  }
  if (auto done = embed(*options); !done) {
    std::fprintf(stderr, "embed_pages: %s\n", done.error().message.c_str());
    return 1;
  }
  return 0;
}
