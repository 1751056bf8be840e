// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "bridge/core/trace_values.h"

#include <cstring>
#include <utility>

#include "lxi/format.h"

namespace tavren::trace {
namespace {

using Json = nlohmann::ordered_json;
using lxi::format::Type;

// Reads the payload's values in order, stopping at the first that is not
// all there.
class PayloadReader {
 public:
  PayloadReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Take(void* out, size_t n) {
    if (size_ - position_ < n) return false;
    if (out != nullptr) std::memcpy(out, data_ + position_, n);
    position_ += n;
    return true;
  }
  const uint8_t* here() const { return data_ + position_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

template <typename T>
bool Scalar(PayloadReader& reader, Json& values) {
  T v;
  if (!reader.Take(&v, sizeof v)) return false;
  values.push_back(v);
  return true;
}

// One value of a letter onto values. sending: a byte is unsigned.
bool One(PayloadReader& reader, Type type, bool sending, Json& values) {
  switch (type) {
    case Type::kUnsigned:
      return Scalar<uint32_t>(reader, values);
    case Type::kSigned:
      return Scalar<int32_t>(reader, values);
    case Type::kByte:
      // A byte: signed as a reply gives it, unsigned as a request sends it.
      return sending ? Scalar<uint8_t>(reader, values) : Scalar<int8_t>(reader, values);
    case Type::kChar: {
      char c = 0;
      if (!reader.Take(&c, 1)) return false;
      values.push_back(std::string(1, c));
      return true;
    }
    case Type::kFloat:
      return Scalar<float>(reader, values);
    case Type::kDouble:
      return Scalar<double>(reader, values);
    case Type::kZero:
      if (!sending) values.push_back(0);
      return true;
    case Type::kUnknown:
      return true;
  }
  return true;
}

// An array of count items of one letter; a text for c.
bool Array(PayloadReader& reader, Type item, Json& values) {
  uint32_t count = 0;
  if (!reader.Take(&count, sizeof count)) return false;
  if (item == Type::kChar) {
    const auto* text = reinterpret_cast<const char*>(reader.here());
    if (!reader.Take(nullptr, count)) return false;
    values.push_back(std::string(text, strnlen(text, count)));
    return true;
  }
  Json items = Json::array();
  for (uint32_t i = 0; i < count; ++i) {
    Json one = Json::array();
    // An array's bytes are signed, as a reply's are.
    if (!One(reader, item, false, one)) return false;
    if (i < kShownItems) items.push_back(one[0]);
  }
  if (count > kShownItems) {
    values.push_back(Json{{"count", count}, {"first", std::move(items)}});
  } else {
    values.push_back(std::move(items));
  }
  return true;
}

}  // namespace

Json ValuesJson(const uint8_t* payload, size_t size, const char* format, bool sending) {
  Json values = Json::array();
  PayloadReader reader(payload, size);
  for (lxi::format::Reader items(format); items.Next();) {
    const lxi::format::Item item = items.item();
    const bool ok = !item.array                   ? One(reader, item.type, sending, values)
                    : item.type == Type::kUnknown ? true
                                                  : Array(reader, item.type, values);
    if (!ok) break;
  }
  return values;
}

std::string Values(const uint8_t* payload, size_t size, const char* format, bool sending) {
  return ValuesJson(payload, size, format, sending)
      .dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tavren::trace
