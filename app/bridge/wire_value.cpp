/*
 * Copies native messages into values that own their data, checks them and renders them as text.
 * The copy does not throw for malformed content but records it as an Invalid value; checkReadable
 * raises the error later, when a decoder reads the message. This matters for posted messages,
 * which are copied during the post but decoded on the thread of the port's owner. External buffers
 * are the exception to copying: they are adopted, and their type and length are checked only on
 * reading.
 */
#include "bridge/wire_value.h"

#include <cmath>
#include <cstring>
#include <sstream>

#include "runtime/errors.h"

namespace kestrune {

namespace {

std::string invalidKind(int64_t kind) { return "Can't read invalid data type " + std::to_string(kind); }
std::string invalidTyped(int64_t type) {
  return "Can't read invalid typed data type " + std::to_string(type);
}

// Recurses through arrays, with depth 0 for the message itself and one more for each level of
// items. A bad item becomes Invalid in its place, and its neighbours are still copied.
WireValue copy(const kr_msg* m, int depth) {
  using V = WireValue;
  if (!m) return V(V::Invalid{"Can't read a null message"});
  // Bounds the recursion, so deep nesting cannot exhaust the stack. Depth kMaxDepth is still read;
  // the next level is replaced by one Invalid value and not entered.
  if (depth > WireValue::kMaxDepth) return V(V::Invalid{"Can't read a message nested this deep"});
  switch (m->kind) {
    case KR_NULL:
      return V();
    case KR_BOOL:
      return V(m->value.as_bool != 0);
    case KR_INT32:
      // Both integer widths end up as the same kind, so the decoders need not know which one the
      // core sent.
      return V::integer(m->value.as_int32);
    case KR_INT64:
      return V::integer(m->value.as_int64);
    case KR_DOUBLE:
      return V(m->value.as_double);
    case KR_STRING:
      if (!m->value.as_string) return V(V::Invalid{"Can't read a null string"});
      return V::text(std::string(m->value.as_string));
    case KR_ARRAY: {
      const auto& a = m->value.as_array;
      // A null values pointer is accepted only with length 0, where the loop below never reads it.
      if (a.length < 0 || (a.length > 0 && !a.values))
        return V(V::Invalid{"Can't read an array of " + std::to_string(a.length) + " items"});
      V::List items;
      try {
        // A length too large to allocate fails here, before any item is read, and becomes an
        // Invalid value like other malformed content.
        items.reserve(static_cast<size_t>(a.length));
      } catch (const std::exception&) {
        return V(V::Invalid{"Can't read an array of " + std::to_string(a.length) + " items"});
      }
      for (int64_t i = 0; i < a.length; ++i) items.push_back(copy(a.values[i], depth + 1));
      return V::list(std::move(items));
    }
    case KR_TYPED_DATA: {
      const auto& t = m->value.as_typed_data;
      if (t.type != KR_TYPED_INT32) return V(V::Invalid{invalidTyped(t.type)});
      // The upper limit comes before the resize and the byte count below, so length * 4 stays
      // under 8 GiB and cannot overflow a 64-bit size.
      if (t.length < 0 || (t.length > 0 && !t.values) || t.length > INT32_MAX)
        return V(V::Invalid{"Can't read typed data of " + std::to_string(t.length) + " elements"});
      V::Int32List out;
      try {
        out.values.resize(static_cast<qsizetype>(t.length));
      } catch (const std::exception&) {
        return V(V::Invalid{"Can't read typed data of " + std::to_string(t.length) + " elements"});
      }
      if (t.length) std::memcpy(out.values.data(), t.values, static_cast<size_t>(t.length) * 4);
      return V(std::move(out));
    }
    case KR_EXTERNAL_TYPED_DATA: {
      const auto& e = m->value.as_external_typed_data;
      // Ownership passes to us with the post: keep it (and so release it later) even when
      // it turns out unreadable.
      auto buf = std::make_shared<ExternalBuffer>(e.type, e.length, e.data, e.peer, e.release);
      // The type and length are not judged here; checkReadable does that before int32Values
      // touches the data. Copies of the value share the one buffer.
      return V(V::External{std::move(buf)});
    }
    default:
      return V(V::Invalid{invalidKind(m->kind)});
  }
}

void formatDouble(std::ostringstream& out, double d) {
  if (std::isnan(d)) {
    out << "NaN";
  } else if (std::isinf(d)) {
    out << (d < 0 ? "-Infinity" : "Infinity");
  } else if (d == std::floor(d) && std::fabs(d) < 1e15) {
    out << static_cast<long long>(d) << ".0";
  } else {
    // 17 significant digits are enough to identify any double, at the price of longer text: 0.1
    // prints as 0.10000000000000001.
    out.precision(17);
    out << d;
  }
}

// Appends to one shared stream, calling itself for list items. Strings go in without quotes or
// escapes, so the text is for messages and cannot be parsed back: the list of 1, "a" and null
// gives [1, a, null]. Invalid values are printed with their error rather than thrown, which lets
// readReply describe any message.
void format(std::ostringstream& out, const WireValue& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, WireValue::Null>) {
          out << "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out << (x ? "true" : "false");
        } else if constexpr (std::is_same_v<T, WireValue::Int>) {
          out << x.value;
        } else if constexpr (std::is_same_v<T, double>) {
          formatDouble(out, x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          out << x;
        } else if constexpr (std::is_same_v<T, WireValue::List>) {
          out << '[';
          for (size_t i = 0; i < x.size(); ++i) {
            if (i) out << ", ";
            format(out, x[i]);
          }
          out << ']';
        } else if constexpr (std::is_same_v<T, WireValue::Int32List>) {
          out << '[';
          for (qsizetype i = 0; i < x.values.size(); ++i) out << (i ? ", " : "") << x.values[i];
          out << ']';
        } else if constexpr (std::is_same_v<T, WireValue::External>) {
          out << "external typed data(" << x.buffer->type() << ", " << x.buffer->length() << ")";
        } else {
          out << "invalid(" << x.error << ")";
        }
      },
      v.data());
}

}  // namespace

WireValue WireValue::fromNative(const kr_msg* msg) { return copy(msg, 0); }

// Throws for the first unreadable part, searching lists item by item and in depth. One bad item
// therefore makes the whole list unreadable. Copied typed data needs no check here, as its type
// and length were checked during the copy.
void WireValue::checkReadable() const {
  if (auto* inv = std::get_if<Invalid>(&data_)) throw TypeError(inv->error);
  if (auto* ext = std::get_if<External>(&data_)) {
    const auto& b = *ext->buffer;
    if (b.type() != KR_TYPED_INT32) throw TypeError(invalidTyped(b.type()));
    if (b.length() < 0 || (b.length() > 0 && !b.data()) || b.length() > INT32_MAX)
      throw TypeError("Can't read typed data of " + std::to_string(b.length()) + " elements");
  }
  if (auto* l = std::get_if<List>(&data_))
    for (const auto& item : *l) item.checkReadable();
}

QList<int32_t> WireValue::int32Values() const {
  if (auto* t = std::get_if<Int32List>(&data_)) return t->values;
  if (auto* ext = std::get_if<External>(&data_)) {
    // Must come before the buffer is read: it rules out another element type, a negative length
    // and missing data, which the allocation and the copy below rely on.
    checkReadable();
    const auto& b = *ext->buffer;
    QList<int32_t> out(static_cast<qsizetype>(b.length()));
    if (b.length()) std::memcpy(out.data(), b.data(), static_cast<size_t>(b.length()) * 4);
    return out;
  }
  throw TypeError(std::string("Expected typed data of 32-bit integers, got ") + kindName());
}

std::string WireValue::toText() const {
  std::ostringstream out;
  format(out, *this);
  return out.str();
}

const char* WireValue::kindName() const {
  // The cases follow the order of the variant's alternatives, so a change of that order must be
  // repeated here. The texts carry their own article because they end sentences such as "Expected
  // a string, got an array".
  switch (data_.index()) {
    case 0: return "null";
    case 1: return "a bool";
    case 2: return "an integer";
    case 3: return "a double";
    case 4: return "a string";
    case 5: return "an array";
    case 6: return "typed data";
    case 7: return "external typed data";
    default: return "an unreadable value";
  }
}

}  // namespace kestrune
