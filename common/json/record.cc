/*
 * Parses JSON text into a value while noting the keys that its objects repeat, and words the
 * errors for values that do not fit. parse_argument_text lets nlohmann's SAX parser drive an
 * ArgumentBuilder, which fills the value and a RepeatedKeys table side by side. That table is
 * keyed by the address of an object's storage, so its notes hold for the parsed value, also after
 * a move, but not for a copy. Dates and enum words are read in two forms, from text through a
 * TextReader or from a parsed value through a ValueReader, and both forms share parse_rfc3339 and
 * match_word.
 */
#include "common/json/record.h"

#include <unordered_map>

namespace pelmo::json {

std::string unknown_variant(std::string_view word, std::span<const std::string_view> words) {
  std::string out = "unknown variant " + quote_for_message(word, '`') + ", expected ";
  auto quoted = [](std::string_view w) { return "`" + std::string(w) + "`"; };
  if (words.empty()) {
    out += "there are no variants";
  } else if (words.size() == 1) {
    out += quoted(words[0]);
  } else if (words.size() == 2) {
    out += quoted(words[0]) + " or " + quoted(words[1]);
  } else {
    out += "one of ";
    // Three or more words give a list such as "one of `missing`, `size_mismatch`,
    // `hash_mismatch`".
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i) out += ", ";
      out += quoted(words[i]);
    }
  }
  return out;
}

std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

std::string invalid_length(std::size_t n, std::string_view record, std::size_t fields) {
  return "invalid length " + std::to_string(n) + ", expected struct " + std::string(record) +
         " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

Number number_of(const nlohmann::json& v) {
  Number n;
  // Asked first because is_number_integer is true for unsigned values too; in the other order a
  // number above the signed 64-bit maximum would be read as signed.
  if (v.is_number_unsigned()) {
    n.kind = Number::kUnsigned;
    n.u = v.get<std::uint64_t>();
  } else if (v.is_number_integer()) {
    n.kind = Number::kSigned;
    n.i = v.get<std::int64_t>();
  } else {
    n.kind = Number::kFloat;
    n.f = v.get<double>();
  }
  return n;
}

std::string describe_value(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_float:
      return describe_number(number_of(v));
    case nlohmann::json::value_t::string:
      return describe_string(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    // Reached by binary and discarded values, the types without a case above.
    default:
      return "unit";
  }
}

void RepeatedKeys::add(const nlohmann::json& object, std::vector<std::string> keys) {
  objects_.insert_or_assign(object.get_ptr<const nlohmann::json::object_t*>(), std::move(keys));
}

void RepeatedKeys::forget(const nlohmann::json& value) {
  // With nothing noted there is nothing to erase, which spares a walk through the whole value.
  if (objects_.empty()) return;
  // An explicit stack instead of recursion, so that deep nesting does not use up the call stack.
  std::vector<const nlohmann::json*> pending{&value};
  while (!pending.empty()) {
    const nlohmann::json* v = pending.back();
    pending.pop_back();
    // The note has to go while the object still exists: once it is freed, a later object may get
    // the same address and would seem to have these repeated keys.
    if (v->is_object()) objects_.erase(v->get_ptr<const nlohmann::json::object_t*>());
    if (v->is_structured()) {
      for (const auto& element : *v) pending.push_back(&element);
    }
  }
}

const std::vector<std::string>* RepeatedKeys::in(const nlohmann::json& object) const {
  const void* storage = object.get_ptr<const nlohmann::json::object_t*>();
  // get_ptr gives null for a value that is not an object, so such a value simply has no repeated
  // keys.
  if (!storage) return nullptr;
  auto it = objects_.find(storage);
  return it == objects_.end() ? nullptr : &it->second;
}

namespace {

// Builds the value as nlohmann's own parser would (a repeated key keeps its
// last value) and notes, for each object, the keys that came again.
class ArgumentBuilder {
 public:
  using Json = nlohmann::json;
  ArgumentBuilder(Json& root, RepeatedKeys& repeated) : root_(root), repeated_(repeated) {}

  bool null() { return place(nullptr); }
  bool boolean(bool v) { return place(v); }
  bool number_integer(Json::number_integer_t v) { return place(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return place(v); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return place(v); }
  bool string(Json::string_t& v) { return place(std::move(v)); }
  bool binary(Json::binary_t& v) { return place(Json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(Json::string_t& k) {
    Open& o = open_.back();
    // Has to be asked before operator[], which inserts a missing key and would make every key look
    // repeated.
    const bool again = o.container->contains(k);
    Json& slot = (*o.container)[k];
    if (again) {
      // The earlier value goes; what was noted inside it goes with it.
      o.again.push_back(k);
      // Runs before the slot is cleared, since it finds the notes by walking the old value. In
      // {"a":{"b":1,"b":2},"a":3} the note of "b" is dropped here, and only "a" remains noted, for
      // the outer object.
      repeated_.forget(slot);
      slot = nullptr;
    }
    // The slot stays valid while the value is built, because the object is a std::map and its
    // nodes do not move when keys are added. A key that comes three times is listed twice in
    // again.
    o.slot = &slot;
    return true;
  }
  bool end_object() {
    Open& o = open_.back();
    // Noted only when the object ends, with its full list; an object without repeats gets no
    // entry.
    if (!o.again.empty()) repeated_.add(*o.container, std::move(o.again));
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    // Returning false stops the parser; the position and message are dropped, and the caller
    // learns of the failure from a discarded value.
    return false;
  }

 private:
  struct Open {
    Json* container;
    std::vector<std::string> again;  // keys that came more than once
    Json* slot;                      // the value of the object's current key
  };

  // Only the innermost open array grows, so the places of the containers
  // still open never move.
  Json* put(Json v) {
    // No container is open only for the outermost value, which becomes the root.
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Open& o = open_.back();
    if (o.container->is_array()) {
      o.container->push_back(std::move(v));
      return &o.container->back();
    }
    *o.slot = std::move(v);
    return o.slot;
  }
  bool place(Json v) {
    put(std::move(v));
    return true;
  }
  bool open(Json container) {
    // The empty container is put into its parent first and then filled where it lies. put runs
    // before push_back, so it still sees the parent as the innermost open container.
    open_.push_back({put(std::move(container)), {}, nullptr});
    return true;
  }

  Json& root_;
  RepeatedKeys& repeated_;
  std::vector<Open> open_;
};

}  // namespace

ParsedArgument parse_argument_text(std::string_view text) {
  ParsedArgument parsed;
  ArgumentBuilder builder(parsed.value, parsed.repeated);
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &builder)) {
    // A failed parse may leave a half-built root. It is replaced, and the table is cleared with
    // it, since its addresses belong to objects of that root.
    parsed.value = nlohmann::json(nlohmann::json::value_t::discarded);
    parsed.repeated = RepeatedKeys();
  }
  return parsed;
}

bool nested_deeper_than(const nlohmann::json& v, int limit) {
  std::vector<std::pair<const nlohmann::json*, int>> pending{{&v, 0}};
  while (!pending.empty()) {
    auto [value, depth] = pending.back();
    pending.pop_back();
    if (!value->is_structured()) continue;
    // Only arrays and objects add depth, empty ones included: with limit 1, [1] passes, but in
    // [[1]] the inner array is at depth 1 and 1 + 1 exceeds the limit.
    if (depth + 1 > limit) return true;
    for (const auto& element : *value) pending.emplace_back(&element, depth + 1);
  }
  return false;
}

bool ValueReader::invalid_type(const nlohmann::json& found, std::string_view expected) {
  return fail("invalid type: " + describe_value(found) + ", expected " + std::string(expected));
}

bool ValueReader::invalid_value(const std::string& found, std::string_view expected) {
  return fail("invalid value: " + found + ", expected " + std::string(expected));
}

bool Codec<UtcDateTime>::read(TextReader& r, UtcDateTime& out) {
  int c = r.peek_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c != '"') return r.invalid_type(kExpected);
  std::string text;
  if (!r.read_string(text)) return false;
  auto parsed = parse_rfc3339(text);
  if (!parsed) return r.fail(parsed.error());
  // Assigned only after a successful parse, so a failure leaves the caller's value as it was.
  out = *parsed;
  return true;
}

bool Codec<UtcDateTime>::read(ValueReader& r, const nlohmann::json& v, UtcDateTime& out) {
  if (!v.is_string()) return r.invalid_type(v, kExpected);
  auto parsed = parse_rfc3339(v.get_ref<const std::string&>());
  if (!parsed) return r.fail(parsed.error());
  out = *parsed;
  return true;
}

namespace {
bool match_word(std::string_view word, std::span<const std::string_view> words,
                std::size_t& index) {
  // The comparison is exact, case included, and the first match wins; without a match index is
  // left unchanged.
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == word) {
      index = i;
      return true;
    }
  }
  return false;
}
}  // namespace

// A word is read from a string, or from an object whose one key is the word
// and whose value is null (the tagged form of a word without data). Any other
// value is of the wrong type.
bool read_enum_word(TextReader& r, std::span<const std::string_view> words, std::size_t& index) {
  int c = r.peek_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  std::string word;
  if (c == '"') {
    if (!r.read_string(word)) return false;
    if (!match_word(word, words, index)) return r.fail(unknown_variant(word, words));
    return true;
  }
  if (c != '{') return r.invalid_type("variant identifier");
  if (!r.enter()) return false;
  c = r.peek_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c != '"') return r.invalid_type("variant identifier");
  if (!r.read_string(word)) return false;
  // The word is judged before the colon and the value are read, so an unknown word is reported
  // even when what follows it is malformed.
  if (!match_word(word, words, index)) return r.fail(unknown_variant(word, words));
  if (!r.object_colon()) return false;
  c = r.peek_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c != 'n') return r.invalid_type("unit");
  r.eat();
  // The "n" was only peeked at and then eaten, so just the rest of "null" is left to match.
  if (!r.read_ident("ull")) return false;
  c = r.peek_ws();
  if (c == '}') {
    r.eat();
    // Pairs with the enter above on the successful path only; the failing returns go back without
    // it.
    r.leave();
    return true;
  }
  if (c < 0) return r.fail("EOF while parsing an object");
  // A second key ends here: in {"missing":null,"x":null} the comma stands where the closing brace
  // is required.
  return r.fail("expected value");
}

bool read_enum_word(ValueReader& r, const nlohmann::json& v,
                    std::span<const std::string_view> words, std::size_t& index) {
  if (v.is_string()) {
    const auto& word = v.get_ref<const std::string&>();
    if (!match_word(word, words, index)) return r.fail(unknown_variant(word, words));
    return true;
  }
  if (v.is_object()) {
    // Comes before begin() is read, as an empty object has no first key. The text form instead
    // rejects {} for lacking a quoted word.
    if (v.size() != 1) return r.invalid_value("map", "map with a single key");
    auto it = v.begin();
    if (!match_word(it.key(), words, index)) return r.fail(unknown_variant(it.key(), words));
    if (!it.value().is_null()) return r.invalid_type(it.value(), "unit");
    return true;
  }
  return r.invalid_type(v, "variant identifier");
}

}  // namespace pelmo::json
