// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "sim/play/trace_values.h"

#include <cstring>
#include <limits>

#include "lxi/format.h"

namespace sim::play {
namespace {

using lxi::format::Type;
using nlohmann::json;

// The payload read value by value; a value that is not all there ends it.
class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> data) : data_(data) {}

  template <typename T>
  bool Take(T* value) {
    if (data_.size() - at_ < sizeof(T)) return false;
    std::memcpy(value, data_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return true;
  }
  std::span<const uint8_t> Bytes(size_t n) {
    if (data_.size() - at_ < n) return {};
    auto bytes = data_.subspan(at_, n);
    at_ += n;
    return bytes;
  }
  bool Has(size_t n) const { return data_.size() - at_ >= n; }

 private:
  std::span<const uint8_t> data_;
  size_t at_ = 0;
};

template <typename T>
bool Push(Cursor& in, json& values) {
  T v{};
  if (!in.Take(&v)) return false;
  values.push_back(v);
  return true;
}

// One scalar; `unsigned_byte` for a request's own bytes.
bool Scalar(Cursor& in, Type value, bool unsigned_byte, json& values) {
  switch (value) {
    case Type::kUnsigned:
      return Push<uint32_t>(in, values);
    case Type::kSigned:
      return Push<int32_t>(in, values);
    case Type::kByte:
      return unsigned_byte ? Push<uint8_t>(in, values) : Push<int8_t>(in, values);
    case Type::kChar: {
      char c = 0;
      if (!in.Take(&c)) return false;
      values.push_back(std::string(1, c));
      return true;
    }
    case Type::kFloat:
      return Push<float>(in, values);
    case Type::kDouble:
      return Push<double>(in, values);
    case Type::kZero:  // nothing in a request
    case Type::kUnknown:
      return true;
  }
  return true;
}

bool Array(Cursor& in, Type item, json& values) {
  uint32_t count = 0;
  if (!in.Take(&count)) return false;
  if (item == Type::kChar) {
    const auto bytes = in.Bytes(count);
    if (bytes.size() != count) return false;
    const auto* text = reinterpret_cast<const char*>(bytes.data());
    values.push_back(std::string(text, strnlen(text, count)));
    return true;
  }
  json items = json::array();
  for (uint32_t i = 0; i < count; ++i) {
    json one = json::array();
    if (!Scalar(in, item, false, one)) return false;
    if (i < kShownItems) items.push_back(one[0]);
  }
  values.push_back(count > kShownItems ? json{{"count", count}, {"first", std::move(items)}}
                                       : std::move(items));
  return true;
}

// --- Writing results ---

bool Fail(std::string* why, const std::string& what) {
  *why = what;
  return false;
}

template <typename T>
bool Whole(const json& v, T* out) {
  if (!v.is_number_integer()) return false;
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
    *out = static_cast<T>(u);
    return true;
  }
  const auto i = v.get<int64_t>();
  if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
      i > static_cast<int64_t>(std::numeric_limits<T>::max())) {
    return false;
  }
  *out = static_cast<T>(i);
  return true;
}

bool WriteScalar(const json& v, Type value, wire::Writer& out) {
  switch (value) {
    case Type::kUnsigned: {
      uint32_t u = 0;
      if (!Whole(v, &u)) return false;
      out.U32(u);
      return true;
    }
    case Type::kSigned: {
      int32_t i = 0;
      if (!Whole(v, &i)) return false;
      out.U32(static_cast<uint32_t>(i));
      return true;
    }
    case Type::kByte: {
      // Signed as the trace shows a reply's byte; an unsigned one is taken too.
      int32_t b = 0;
      if (!Whole(v, &b) || b < -128 || b > 255) return false;
      out.U8(static_cast<uint8_t>(b));
      return true;
    }
    case Type::kChar:
      if (!v.is_string() || v.get<std::string>().size() != 1) return false;
      out.U8(static_cast<uint8_t>(v.get<std::string>()[0]));
      return true;
    case Type::kFloat:
      if (!v.is_number()) return false;
      out.F32(v.get<float>());
      return true;
    case Type::kDouble:
      if (!v.is_number()) return false;
      out.F64(v.get<double>());
      return true;
    case Type::kZero:
    case Type::kUnknown:
      return true;
  }
  return true;
}

bool WriteArray(const json& v, Type item, wire::Writer& out) {
  if (item == Type::kChar) {
    if (!v.is_string()) return false;
    const std::string text = v.get<std::string>();
    out.U32(static_cast<uint32_t>(text.size() + 1));
    out.Bytes(text.data(), text.size());
    out.U8(0);
    return true;
  }
  const json* items = &v;
  uint64_t count = v.is_array() ? v.size() : 0;
  if (v.is_object()) {
    const auto c = v.find("count");
    const auto f = v.find("first");
    if (c == v.end() || f == v.end() || !c->is_number_unsigned() || !f->is_array()) return false;
    count = c->get<uint64_t>();
    items = &*f;
    if (count < items->size() || count > wire::kMaxPayload) return false;
  } else if (!v.is_array()) {
    return false;
  }
  out.U32(static_cast<uint32_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    if (!WriteScalar(i < items->size() ? (*items)[i] : json(0), item, out)) return false;
  }
  return true;
}

}  // namespace

json RequestValues(std::span<const uint8_t> payload, const char* format) {
  json values = json::array();
  Cursor in(payload);
  for (lxi::format::Reader items(format); items.Next();) {
    const lxi::format::Item item = items.item();
    bool whole = true;
    if (!item.array) {
      whole = Scalar(in, item.type, true, values);
    } else if (item.type != Type::kUnknown) {
      whole = Array(in, item.type, values);
    }
    if (!whole) break;
  }
  return values;
}

bool WriteResults(const json& results, const char* format, wire::Writer& out, std::string* why) {
  if (!results.is_array()) return Fail(why, "the results are not a list");
  size_t next = 0;
  for (lxi::format::Reader items(format); items.Next();) {
    const lxi::format::Item item = items.item();
    if (item.type == Type::kUnknown) continue;
    if (next >= results.size()) {
      return Fail(why, "the results end before the format " + std::string(format) + " does");
    }
    const json& v = results[next++];
    const bool fits = item.array ? WriteArray(v, item.type, out) : WriteScalar(v, item.type, out);
    if (!fits) {
      return Fail(why, v.dump() + " is not a value of " + std::string(items.letters()) + " (" +
                           format + ")");
    }
  }
  if (next != results.size()) {
    return Fail(why, "more results than the format " + std::string(format) + " has");
  }
  if (out.overflowed()) return Fail(why, "the results do not fit one reply");
  return true;
}

}  // namespace sim::play
