// The record engine: each record's fields are declared once, and that one
// declaration drives reading (object and array forms, from a JSON text or from
// a parsed command argument), writing (compact or indented) and every error
// text.
//
// Declaring a record, next to its struct:
//
//   struct RemoteAuthVerifyTokenInput {
//     std::string auth_token;
//     std::string account_username;
//     bool force_refresh = false;
//   };
//   PELMO_RECORD(RemoteAuthVerifyTokenInput,
//                json::field("authToken", &Self::auth_token),
//                json::field("accountUsername", &Self::account_username),
//                json::defaulted("forceRefresh", &Self::force_refresh, false))
//
// The kind of a field follows from its member's type: std::string (text),
// bool, std::uint32_t / std::uint64_t / std::int32_t / std::int64_t (integers
// of that range), double (any number), UtcDateTime (RFC 3339 text), an enum
// declared with PELMO_ENUM_WORDS, std::vector<X> (list), std::map<std::string,
// X> (map with keys in ascending byte order, a repeated key keeping its last
// value), another record, nlohmann::json (any value), and std::optional<X>
// (none when the key is absent or null; written as null unless the field is
// omitted_when_none()).
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/base/date_time.h"
#include "common/base/expected.h"
#include "common/json/text_reader.h"
#include "common/json/writer.h"

namespace pelmo::json {

// ---- Field declarations ----

enum class Presence { kRequired, kOptional, kDefaulted };

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class Owner, class M>
struct Field {
  using Member = M;
  std::string_view key;        // the key read (and written, unless renamed)
  std::string_view write_key;  // the key written
  M Owner::*member;
  Presence presence;
  M default_value{};
  bool written = true;
  bool omit_when_none = false;

  // The record is written under another key than it is read with.
  Field written_as(std::string_view k) const {
    Field f = *this;
    f.write_key = k;
    return f;
  }
  // A none value leaves the key out of the written object.
  Field omitted_when_none() const {
    static_assert(IsOptional<M>::value, "only optional fields can be left out");
    Field f = *this;
    f.omit_when_none = true;
    return f;
  }
  // The field is read but never written.
  Field not_written() const {
    Field f = *this;
    f.written = false;
    return f;
  }
};

// A required field, or an optional one when the member is std::optional.
template <class Owner, class M>
Field<Owner, M> field(std::string_view key, M Owner::*member) {
  return {key, key, member, IsOptional<M>::value ? Presence::kOptional : Presence::kRequired};
}

// A field that takes `value` when its key is absent (or when an array form
// ends before it). Null is not absence: it is read by the field's kind.
template <class Owner, class M>
Field<Owner, M> defaulted(std::string_view key, M Owner::*member,
                          std::type_identity_t<M> value = M{}) {
  return {key, key, member, Presence::kDefaulted, std::move(value)};
}

#define PELMO_RECORD(Type, ...)                                          \
  [[maybe_unused]] inline const auto& pelmo_record_fields(const Type*) { \
    using Self = Type;                                                   \
    static const auto fields = std::make_tuple(__VA_ARGS__);             \
    return fields;                                                       \
  }                                                                      \
  [[maybe_unused]] constexpr std::string_view pelmo_record_name(const Type*) { return #Type; }

// Enumerations are read from and written as one of their words; the enum's
// values must be 0, 1, 2 ... in the order of the words.
#define PELMO_ENUM_WORDS(Type, ...)                                                         \
  [[maybe_unused]] inline std::span<const std::string_view> pelmo_enum_words(const Type*) { \
    static constexpr std::string_view words[] = {__VA_ARGS__};                              \
    return words;                                                                           \
  }

template <class T>
concept RecordType = requires(const T* p) {
  pelmo_record_fields(p);
  pelmo_record_name(p);
};

template <class T>
concept EnumType = std::is_enum_v<T> && requires(const T* p) {
  pelmo_enum_words(p);
};

template <class T>
std::span<const std::string_view> enum_words() {
  return pelmo_enum_words(static_cast<const T*>(nullptr));
}

template <EnumType T>
std::string_view enum_word(T v) {
  return enum_words<T>()[static_cast<std::size_t>(v)];
}

// "unknown variant `x`, expected one of `a`, `b`, `c`"
std::string unknown_variant(std::string_view word, std::span<const std::string_view> words);

// ---- Reading from a parsed command argument ----

// The objects of a parsed value in which a key came more than once, each
// with its repeated keys: the tree itself keeps one value per key, so a
// record read from it learns here that a field was given twice. Objects are
// known by their storage, which stays put when the tree is moved (never
// copy the tree away from its table).
class RepeatedKeys {
 public:
  RepeatedKeys() = default;
  RepeatedKeys(RepeatedKeys&&) = default;
  RepeatedKeys& operator=(RepeatedKeys&&) = default;
  RepeatedKeys(const RepeatedKeys&) = delete;
  RepeatedKeys& operator=(const RepeatedKeys&) = delete;

  void add(const nlohmann::json& object, std::vector<std::string> keys);
  // Drops what was noted for the objects in `value`, before it is replaced.
  void forget(const nlohmann::json& value);
  // The keys that came more than once in `object`, in the order they came
  // again; null when none did.
  const std::vector<std::string>* in(const nlohmann::json& object) const;

 private:
  std::unordered_map<const void*, std::vector<std::string>> objects_;
};

// A command argument text as the shell hands it over, parsed: the value
// (discarded when the text is not JSON) and its repeated keys.
struct ParsedArgument {
  nlohmann::json value;
  RepeatedKeys repeated;
};
ParsedArgument parse_argument_text(std::string_view text);

// Error state for reads from a value tree; its texts carry no position.
class ValueReader {
 public:
  explicit ValueReader(const RepeatedKeys* repeated = nullptr) : repeated_(repeated) {}
  // The keys repeated in `object` as it was given, or null.
  const std::vector<std::string>* repeated_in(const nlohmann::json& object) const {
    return repeated_ ? repeated_->in(object) : nullptr;
  }
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }
  bool invalid_type(const nlohmann::json& found, std::string_view expected);
  bool invalid_value(const std::string& found, std::string_view expected);
  const std::string& error() const { return error_; }

 private:
  const RepeatedKeys* repeated_;
  std::string error_;
};

std::string describe_value(const nlohmann::json& v);

// Whether arrays and objects in `v` nest more than `limit` levels deep ("[]"
// is one level); walks the value without recursing.
bool nested_deeper_than(const nlohmann::json& v, int limit);

template <class T, class Enable = void>
struct Codec;

// ---- Scalars ----

template <>
struct Codec<std::string> {
  static constexpr std::string_view kExpected = "a string";
  static bool read(TextReader& r, std::string& out) {
    int c = r.peek_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    if (c == '"') return r.read_string(out);
    return r.invalid_type(kExpected);
  }
  static bool read(ValueReader& r, const nlohmann::json& v, std::string& out) {
    if (!v.is_string()) return r.invalid_type(v, kExpected);
    out = v.get_ref<const std::string&>();
    return true;
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<bool> {
  static constexpr std::string_view kExpected = "a boolean";
  static bool read(TextReader& r, bool& out) {
    int c = r.peek_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    if (c == 't') {
      r.eat();
      out = true;
      return r.read_ident("rue");
    }
    if (c == 'f') {
      r.eat();
      out = false;
      return r.read_ident("alse");
    }
    return r.invalid_type(kExpected);
  }
  static bool read(ValueReader& r, const nlohmann::json& v, bool& out) {
    if (!v.is_boolean()) return r.invalid_type(v, kExpected);
    out = v.get<bool>();
    return true;
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
  if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
  if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
  if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
}

// Fits a number read into the field's integer type, or gives the error text.
template <class I>
bool fit_integer(const Number& n, I& out, std::string& error) {
  constexpr std::string_view name = integer_name<I>();
  switch (n.kind) {
    case Number::kUnsigned:
      if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        out = static_cast<I>(n.u);
        return true;
      }
      break;
    case Number::kSigned:
      if (n.i >= static_cast<std::int64_t>(std::numeric_limits<I>::min()) &&
          (n.i < 0 || static_cast<std::uint64_t>(n.i) <=
                          static_cast<std::uint64_t>(std::numeric_limits<I>::max()))) {
        out = static_cast<I>(n.i);
        return true;
      }
      break;
    case Number::kFloat:
      error = "invalid type: " + describe_number(n) + ", expected " + std::string(name);
      return false;
  }
  error = "invalid value: " + describe_number(n) + ", expected " + std::string(name);
  return false;
}

Number number_of(const nlohmann::json& v);

template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool> &&
         !std::is_same_v<I, char>) struct Codec<I> {
  static bool read(TextReader& r, I& out) {
    int c = r.peek_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    if (c != '-' && (c < '0' || c > '9')) return r.invalid_type(integer_name<I>());
    Number n;
    if (!r.read_number(n)) return false;
    std::string error;
    if (!fit_integer(n, out, error)) return r.fail(error);
    return true;
  }
  static bool read(ValueReader& r, const nlohmann::json& v, I& out) {
    if (!v.is_number()) return r.invalid_type(v, integer_name<I>());
    std::string error;
    if (!fit_integer(number_of(v), out, error)) return r.fail(std::move(error));
    return true;
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>) {
      w.i64(v);
    } else {
      w.u64(v);
    }
  }
};

template <>
struct Codec<double> {
  static bool read(TextReader& r, double& out) {
    int c = r.peek_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    if (c != '-' && (c < '0' || c > '9')) return r.invalid_type("f64");
    Number n;
    if (!r.read_number(n)) return false;
    out = n.kind == Number::kUnsigned ? static_cast<double>(n.u)
          : n.kind == Number::kSigned ? static_cast<double>(n.i)
                                      : n.f;
    return true;
  }
  static bool read(ValueReader& r, const nlohmann::json& v, double& out) {
    if (!v.is_number()) return r.invalid_type(v, "f64");
    out = v.get<double>();
    return true;
  }
  static void write(Writer& w, double v) { w.f64(v); }
};

template <>
struct Codec<UtcDateTime> {
  static constexpr std::string_view kExpected = "an RFC 3339 formatted date and time string";
  static bool read(TextReader& r, UtcDateTime& out);
  static bool read(ValueReader& r, const nlohmann::json& v, UtcDateTime& out);
  static void write(Writer& w, const UtcDateTime& v) { w.string(format_rfc3339(v)); }
};

template <>
struct Codec<nlohmann::json> {
  static bool read(TextReader& r, nlohmann::json& out) { return r.read_any(out); }
  // Copying a value recurses once a level, so one nested deeper than the
  // text reader would take is refused before it is copied.
  static bool read(ValueReader& r, const nlohmann::json& v, nlohmann::json& out) {
    if (nested_deeper_than(v, kMaxNesting)) return r.fail("recursion limit exceeded");
    out = v;
    return true;
  }
  static void write(Writer& w, const nlohmann::json& v) { w.any(v); }
};

// Reads one enumeration word; `words` in the enum's order.
bool read_enum_word(TextReader& r, std::span<const std::string_view> words, std::size_t& index);
bool read_enum_word(ValueReader& r, const nlohmann::json& v,
                    std::span<const std::string_view> words, std::size_t& index);

template <EnumType E>
struct Codec<E> {
  static bool read(TextReader& r, E& out) {
    std::size_t i;
    if (!read_enum_word(r, enum_words<E>(), i)) return false;
    out = static_cast<E>(i);
    return true;
  }
  static bool read(ValueReader& r, const nlohmann::json& v, E& out) {
    std::size_t i;
    if (!read_enum_word(r, v, enum_words<E>(), i)) return false;
    out = static_cast<E>(i);
    return true;
  }
  static void write(Writer& w, E v) { w.string(enum_word(v)); }
};

// ---- Containers ----

// A record shared read-only (a large answer kept elsewhere too): written as
// the record itself, without a copy. Never read.
template <class T>
struct Codec<std::shared_ptr<const T>> {
  static void write(Writer& w, const std::shared_ptr<const T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static bool read(TextReader& r, std::optional<T>& out) {
    if (r.peek_ws() == 'n') {
      r.eat();
      out.reset();
      return r.read_ident("ull");
    }
    if (!out) out.emplace();
    return Codec<T>::read(r, *out);
  }
  static bool read(ValueReader& r, const nlohmann::json& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    if (!out) out.emplace();
    return Codec<T>::read(r, v, *out);
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static constexpr std::string_view kExpected = "a sequence";
  static bool read(TextReader& r, std::vector<T>& out) {
    int c = r.peek_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    if (c != '[') return r.invalid_type(kExpected);
    if (!r.enter()) return false;
    out.clear();
    bool first = true;
    bool ok = true;
    for (;;) {
      int e = r.next_element(first);
      if (e <= 0) {
        ok = e == 0;
        break;
      }
      if (!Codec<T>::read(r, out.emplace_back())) {
        ok = false;
        break;
      }
    }
    return r.end_array(ok);
  }
  static bool read(ValueReader& r, const nlohmann::json& v, std::vector<T>& out) {
    if (!v.is_array()) return r.invalid_type(v, kExpected);
    out.clear();
    out.reserve(v.size());
    for (const auto& e : v) {
      if (!Codec<T>::read(r, e, out.emplace_back())) return false;
    }
    return true;
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  static constexpr std::string_view kExpected = "a map";
  static bool read(TextReader& r, std::map<std::string, T>& out) {
    int c = r.peek_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    if (c != '{') return r.invalid_type(kExpected);
    if (!r.enter()) return false;
    out.clear();
    bool first = true;
    bool ok = true;
    for (;;) {
      std::string_view key;
      int e = r.next_key(first, key);
      if (e <= 0) {
        ok = e == 0;
        break;
      }
      std::string k(key);
      T value{};
      if (!r.object_colon() || !Codec<T>::read(r, value)) {
        ok = false;
        break;
      }
      out.insert_or_assign(std::move(k), std::move(value));
    }
    return r.end_object(ok);
  }
  static bool read(ValueReader& r, const nlohmann::json& v, std::map<std::string, T>& out) {
    if (!v.is_object()) return r.invalid_type(v, kExpected);
    out.clear();
    for (const auto& [k, e] : v.items()) {
      T value{};
      if (!Codec<T>::read(r, e, value)) return false;
      out.emplace(k, std::move(value));
    }
    return true;
  }
  static void write(Writer& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      Codec<T>::write(w, e);
    }
    w.end_object();
  }
};

// ---- Records ----

std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string invalid_length(std::size_t n, std::string_view record, std::size_t fields);

template <RecordType T>
struct Codec<T> {
  static const auto& fields() { return pelmo_record_fields(static_cast<const T*>(nullptr)); }
  static constexpr std::string_view name() {
    return pelmo_record_name(static_cast<const T*>(nullptr));
  }
  static constexpr std::size_t kCount = std::tuple_size_v<
      std::decay_t<decltype(pelmo_record_fields(static_cast<const T*>(nullptr)))>>;
  static_assert(kCount <= 64, "records have at most 64 fields");

  static std::string expected() { return "struct " + std::string(name()); }

  static const std::array<std::string_view, kCount>& keys() {
    static const auto k = [] {
      std::array<std::string_view, kCount> a{};
      std::apply(
          [&](const auto&... f) {
            std::size_t i = 0;
            ((a[i++] = f.key), ...);
          },
          fields());
      return a;
    }();
    return k;
  }

  static int index_of(std::string_view key) {
    const auto& k = keys();
    for (std::size_t i = 0; i < kCount; ++i) {
      if (k[i] == key) return static_cast<int>(i);
    }
    return -1;
  }

  // Calls fn(field) for the field at runtime index i.
  template <class Fn>
  static bool visit_field(std::size_t i, Fn&& fn) {
    return visit_field_impl(i, fn, std::make_index_sequence<kCount>{});
  }
  template <class Fn, std::size_t... I>
  static bool visit_field_impl(std::size_t i, Fn& fn, std::index_sequence<I...>) {
    bool result = false;
    ((i == I ? (result = fn(std::get<I>(fields())), true) : false) || ...);
    return result;
  }

  // Fields that did not come: none, the default, or the first missing one.
  template <class Reader>
  static bool settle_absent(Reader& r, T& out, std::uint64_t seen) {
    bool ok = true;
    std::apply(
        [&](const auto&... f) {
          std::size_t i = 0;
          (([&] {
             std::size_t idx = i++;
             if (!ok || (seen >> idx) & 1u) return;
             switch (f.presence) {
               case Presence::kOptional:
                 out.*(f.member) = {};
                 break;
               case Presence::kDefaulted:
                 out.*(f.member) = f.default_value;
                 break;
               case Presence::kRequired:
                 ok = fail_missing(r, f.key);
                 break;
             }
           }()),
           ...);
        },
        fields());
    return ok;
  }
  static bool fail_missing(TextReader& r, std::string_view key) {
    return r.fail_pending(missing_field(key));
  }
  static bool fail_missing(ValueReader& r, std::string_view key) {
    return r.fail(missing_field(key));
  }

  static bool read(TextReader& r, T& out) {
    int c = r.peek_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    if (c == '{') {
      if (!r.enter()) return false;
      return r.end_object(read_object(r, out));
    }
    if (c == '[') {
      if (!r.enter()) return false;
      return r.end_array(read_array(r, out));
    }
    return r.invalid_type(expected());
  }

  static bool read_object(TextReader& r, T& out) {
    std::uint64_t seen = 0;
    bool first = true;
    for (;;) {
      std::string_view key;
      int e = r.next_key(first, key);
      if (e < 0) return false;
      if (e == 0) break;
      int idx = index_of(key);
      if (idx < 0) {
        if (!r.object_colon() || !r.skip_value()) return false;
        continue;
      }
      if ((seen >> idx) & 1u) return r.fail_pending(duplicate_field(key));
      seen |= std::uint64_t{1} << idx;
      if (!r.object_colon()) return false;
      bool ok = visit_field(static_cast<std::size_t>(idx), [&](const auto& f) {
        using M = typename std::decay_t<decltype(f)>::Member;
        return Codec<M>::read(r, out.*(f.member));
      });
      if (!ok) return false;
    }
    return settle_absent(r, out, seen);
  }

  static bool read_array(TextReader& r, T& out) {
    bool first = true;
    bool ok = true;
    std::apply(
        [&](const auto&... f) {
          std::size_t i = 0;
          (([&] {
             std::size_t idx = i++;
             if (!ok) return;
             using M = typename std::decay_t<decltype(f)>::Member;
             int e = r.next_element(first);
             if (e < 0) {
               ok = false;
             } else if (e == 0) {
               if (f.presence == Presence::kDefaulted) {
                 out.*(f.member) = f.default_value;
               } else {
                 ok = r.fail_pending(invalid_length(idx, name(), kCount));
               }
             } else {
               ok = Codec<M>::read(r, out.*(f.member));
             }
           }()),
           ...);
        },
        fields());
    return ok;
  }

  static bool read(ValueReader& r, const nlohmann::json& v, T& out) {
    if (v.is_object()) {
      if (const auto* repeated = r.repeated_in(v)) {
        for (const std::string& key : *repeated) {
          if (index_of(key) >= 0) return r.fail(duplicate_field(key));
        }
      }
      std::uint64_t seen = 0;
      for (auto it = v.begin(); it != v.end(); ++it) {
        const nlohmann::json& e = it.value();
        int idx = index_of(it.key());
        if (idx < 0) continue;
        seen |= std::uint64_t{1} << idx;
        bool ok = visit_field(static_cast<std::size_t>(idx), [&](const auto& f) {
          using M = typename std::decay_t<decltype(f)>::Member;
          return Codec<M>::read(r, e, out.*(f.member));
        });
        if (!ok) return false;
      }
      return settle_absent(r, out, seen);
    }
    if (v.is_array()) {
      bool ok = true;
      std::apply(
          [&](const auto&... f) {
            std::size_t i = 0;
            (([&] {
               std::size_t idx = i++;
               if (!ok) return;
               using M = typename std::decay_t<decltype(f)>::Member;
               if (idx < v.size()) {
                 ok = Codec<M>::read(r, v[idx], out.*(f.member));
               } else if (f.presence == Presence::kDefaulted) {
                 out.*(f.member) = f.default_value;
               } else {
                 ok = r.fail(invalid_length(idx, name(), kCount));
               }
             }()),
             ...);
          },
          fields());
      if (ok && v.size() > kCount) {
        return r.fail("invalid length " + std::to_string(v.size()) +
                      ", expected fewer elements in array");
      }
      return ok;
    }
    return r.invalid_type(v, expected());
  }

  static void write(Writer& w, const T& v) {
    w.begin_object();
    std::apply(
        [&](const auto&... f) {
          (([&] {
             using M = typename std::decay_t<decltype(f)>::Member;
             if (!f.written) return;
             if constexpr (IsOptional<M>::value) {
               if (f.omit_when_none && !(v.*(f.member))) return;
             }
             w.key(f.write_key);
             Codec<M>::write(w, v.*(f.member));
           }()),
           ...);
        },
        fields());
    w.end_object();
  }
};

// ---- Entry points ----

// Reads a whole JSON text (a reply body, a pipe message, a file) as one T:
// one value, then only white space.
template <class T>
Expected<T, std::string> from_text(std::string_view text) {
  TextReader r(text);
  T out{};
  if (!Codec<T>::read(r, out) || !r.end_document()) return unexpected(r.error());
  return out;
}

// Reads a command argument that the shell has already parsed; `repeated`,
// from parse_argument_text, makes a field given twice fail the read.
template <class T>
Expected<T, std::string> from_value(const nlohmann::json& value,
                                    const RepeatedKeys* repeated = nullptr) {
  ValueReader r(repeated);
  T out{};
  if (!Codec<T>::read(r, value, out)) return unexpected(r.error());
  return out;
}

template <class T>
void write_value(Writer& w, const T& v) {
  Codec<T>::write(w, v);
}

// Compact JSON: replies to the page, request bodies, pipe replies.
template <class T>
std::string to_json(const T& v) {
  std::string out;
  Writer w(out);
  Codec<T>::write(w, v);
  return out;
}

// Indented by two spaces a level: the launcher's and the hasher's files.
template <class T>
std::string to_json_indented(const T& v) {
  std::string out;
  Writer w(out, true);
  Codec<T>::write(w, v);
  return out;
}

}  // namespace pelmo::json
