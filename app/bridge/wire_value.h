// A message from the core copied into the UI's memory. The copy is taken during the post
// (or right after a sync call) and never fails: parts the UI cannot read become invalid
// nodes whose error surfaces when the message is read, so the caller still gets an answer.
#pragma once
#include <QList>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "kestrune/wire.h"

namespace kestrune {

// External typed data stays in the core's memory; the last holder calls its release function.
class ExternalBuffer {
 public:
  ExternalBuffer(int32_t type, int64_t length, const uint8_t* data, void* peer, kr_release_fn release)
      : type_(type), length_(length), data_(data), peer_(peer), release_(release) {}
  ~ExternalBuffer() {
    if (release_) release_(length_, peer_);
  }
  ExternalBuffer(const ExternalBuffer&) = delete;
  ExternalBuffer& operator=(const ExternalBuffer&) = delete;
  int32_t type() const { return type_; }
  int64_t length() const { return length_; }
  const uint8_t* data() const { return data_; }

 private:
  int32_t type_;
  int64_t length_;
  const uint8_t* data_;
  void* peer_;
  kr_release_fn release_;
};

class WireValue {
 public:
  struct Null {};
  struct Int {
    int64_t value;
  };
  struct Int32List {
    QList<int32_t> values;
  };
  struct External {
    std::shared_ptr<ExternalBuffer> buffer;
  };
  struct Invalid {
    std::string error;  // why it cannot be read
  };
  using List = std::vector<WireValue>;
  using Data = std::variant<Null, bool, Int, double, std::string, List, Int32List, External, Invalid>;

  WireValue() : data_(Null{}) {}
  WireValue(Data d) : data_(std::move(d)) {}  // NOLINT
  static WireValue integer(int64_t v) { return WireValue(Int{v}); }
  static WireValue text(std::string s) { return WireValue(std::move(s)); }
  static WireValue list(List l) { return WireValue(std::move(l)); }

  // Deep copy of a native message; depth beyond the limit is an invalid node.
  static WireValue fromNative(const kr_msg* msg);
  static constexpr int kMaxDepth = 128;

  const Data& data() const { return data_; }
  bool isNull() const { return std::holds_alternative<Null>(data_); }
  bool isBool() const { return std::holds_alternative<bool>(data_); }
  bool isInt() const { return std::holds_alternative<Int>(data_); }
  bool isDouble() const { return std::holds_alternative<double>(data_); }
  bool isString() const { return std::holds_alternative<std::string>(data_); }
  bool isList() const { return std::holds_alternative<List>(data_); }
  bool isInt32List() const { return std::holds_alternative<Int32List>(data_); }
  bool isExternal() const { return std::holds_alternative<External>(data_); }
  bool isInvalid() const { return std::holds_alternative<Invalid>(data_); }

  bool asBool() const { return std::get<bool>(data_); }
  int64_t asInt() const { return std::get<Int>(data_).value; }
  double asDouble() const { return std::get<double>(data_); }
  const std::string& asString() const { return std::get<std::string>(data_); }
  const List& asList() const { return std::get<List>(data_); }

  // The 32-bit integers of typed data (copied or external); TypeError for anything else.
  QList<int32_t> int32Values() const;

  // Throws the error of the first part that cannot be read ("Can't read invalid data type …").
  void checkReadable() const;

  // Text form used in error messages: [0, text, 1.5, null, [1, 2]].
  std::string toText() const;

  // A name for the kind, for type errors.
  const char* kindName() const;

 private:
  Data data_;
};

}  // namespace kestrune
