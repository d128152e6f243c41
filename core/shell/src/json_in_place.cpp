#include "json_in_place.hpp"

#include <cstring>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>
#include <rapidjson/document.h>

namespace parlune::shell::detail {

namespace {

// rapidjson's in-place stream, ended by the text's length rather than by a terminating NUL (at the
// end it reads NUL, which no JSON text holds, so the parser ends there).
class InPlaceStream {
 public:
  using Ch = char;
  explicit InPlaceStream(std::span<char> text) : read_(text.data()), end_(text.data() + text.size()), begin_(read_) {}

  Ch Peek() const { return read_ < end_ ? *read_ : '\0'; }
  Ch Take() { return read_ < end_ ? *read_++ : '\0'; }
  std::size_t Tell() const { return std::size_t(read_ - begin_); }

  // A string is written back over the text it was read from. Past the end a read takes nothing, so
  // a write there (only ever on the way to a parse error) would land past the text: it is dropped.
  Ch* PutBegin() { return write_ = read_; }
  void Put(Ch c) {
    if (write_ < read_) *write_++ = c;
  }
  std::size_t PutEnd(Ch* begin) { return std::size_t(write_ - begin); }
  void Flush() {}

 private:
  Ch* read_;
  Ch* const end_;
  Ch* const begin_;
  Ch* write_ = nullptr;
};

std::optional<Json> to_json(const rapidjson::Value& value, std::size_t depth_left) {
  switch (value.GetType()) {
    case rapidjson::kNullType: return Json(nullptr);
    case rapidjson::kFalseType: return Json(false);
    case rapidjson::kTrueType: return Json(true);
    case rapidjson::kStringType: return Json(std::string(value.GetString(), value.GetStringLength()));
    case rapidjson::kNumberType:
      if (value.IsUint64()) return Json(value.GetUint64());
      if (value.IsInt64()) return Json(value.GetInt64());
      return Json(value.GetDouble());
    case rapidjson::kArrayType: {
      if (depth_left == 0) return std::nullopt;
      Json array = Json::array();
      for (const auto& element : value.GetArray()) {
        auto converted = to_json(element, depth_left - 1);
        if (!converted) return std::nullopt;
        array.push_back(std::move(*converted));
      }
      return array;
    }
    case rapidjson::kObjectType: {
      if (depth_left == 0) return std::nullopt;
      Json object = Json::object();
      for (const auto& member : value.GetObject()) {
        auto converted = to_json(member.value, depth_left - 1);
        if (!converted) return std::nullopt;
        // A key given twice keeps its last value (the outermost object's keys are checked before).
        object[std::string(member.name.GetString(), member.name.GetStringLength())] = std::move(*converted);
      }
      return object;
    }
  }
  return std::nullopt;
}

bool repeats_a_key(const rapidjson::Value& object) {
  std::unordered_set<std::string_view> seen;
  for (const auto& member : object.GetObject())
    if (!seen.emplace(member.name.GetString(), member.name.GetStringLength()).second) return true;
  return false;
}

}  // namespace

Result<Json> parse_json_in_place(std::span<char> text, std::size_t max_depth, TopKeys top_keys) {
  // The stream reads a NUL as the end, and no JSON text holds one.
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) return fail("not valid JSON");
  // Iterative, so that nesting costs no stack while parsing; the conversion stops at the bound.
  constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseValidateEncodingFlag |
                              rapidjson::kParseFullPrecisionFlag | rapidjson::kParseIterativeFlag;
  InPlaceStream stream(text);
  rapidjson::Document document;
  document.ParseStream<kFlags, rapidjson::UTF8<>>(stream);
  if (document.HasParseError()) return fail("not valid JSON");
  if (top_keys == TopKeys::Unique && document.IsObject() && repeats_a_key(document)) return fail("a key is given twice");
  auto value = to_json(document, max_depth);
  if (!value) return fail(fmt::format("nested deeper than {} levels", max_depth));
  return std::move(*value);
}

}  // namespace parlune::shell::detail
