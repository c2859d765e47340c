#include "platform/base64.h"

#include <sodium.h>

namespace pelmo::platform {

namespace {

bool in_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Why a text that libsodium refused is not canonical Base64, for the error.
std::string refusal_reason(std::string_view text) {
  if (text.size() % 4 != 0) return "invalid length " + std::to_string(text.size());
  std::size_t data_end = text.find('=');
  if (data_end == std::string_view::npos) data_end = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool ok = i < data_end ? in_alphabet(c) : c == '=';
    if (!ok)
      return "invalid byte " + std::to_string(static_cast<unsigned char>(c)) + ", offset " +
             std::to_string(i);
  }
  if (text.size() - data_end > 2) return "invalid padding";
  return "invalid last symbol, offset " + std::to_string(data_end - 1);
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

void append_base64(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t at = out.size();
  // libsodium writes a terminating NUL after the text.
  const std::size_t room = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(at + room);
  sodium_bin2base64(out.data() + at, room, bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
}

std::size_t base64_encoded_length(std::size_t byte_count) { return (byte_count + 2) / 3 * 4; }

Expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Without an end pointer libsodium refuses anything left unread, and with
  // the padded variant it insists on the padding and on zero spare bits.
  if (text.size() % 4 != 0 ||
      sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return unexpected(refusal_reason(text));
  }
  out.resize(len);
  return out;
}

}  // namespace pelmo::platform
