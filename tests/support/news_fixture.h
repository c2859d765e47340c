// A news list reply of any length, for tests and benchmarks. The text is in
// the launcher's own written form (keys in order, languages sorted, dates in
// UTC with Z), so reading it and writing it back gives the same bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelmo::test {

namespace news_fixture_detail {

inline std::string two_digits(std::size_t v) {
  return std::string(1, static_cast<char>('0' + v / 10 % 10)) + static_cast<char>('0' + v % 10);
}

// A date in March 2025 that moves with the item number; every fourth one
// carries half a second.
inline std::string date(std::size_t i, std::size_t shift) {
  std::size_t minutes = (i + shift) % (24 * 60);
  std::string out = "2025-03-" + two_digits(1 + (i + shift) % 28) + "T" + two_digits(minutes / 60) +
                    ":" + two_digits(minutes % 60) + ":" + two_digits((i * 7 + shift) % 60);
  if (i % 4 == 1) out += ".500";
  return out + "Z";
}

inline void translations(std::string& out, std::string_view key, std::size_t i,
                         std::string_view what, std::size_t languages) {
  static constexpr std::string_view kLanguages[] = {"de", "en", "es", "fr", "pl", "ru", "tr"};
  out += '"';
  out += key;
  out += "\":{";
  for (std::size_t l = 0; l < languages; ++l) {
    if (l) out += ',';
    out += '"';
    out += kLanguages[l];
    out += "\":\"";
    out += what;
    out += ' ';
    out += std::to_string(i);
    out += " (";
    out += kLanguages[l];
    out += ")\"";
  }
  out += '}';
}

}  // namespace news_fixture_detail

// The JSON array of `n` news items, ids "news-0" to "news-<n-1>".
inline std::string make_news_list_json(std::size_t n) {
  namespace d = news_fixture_detail;
  std::string out = "[";
  out.reserve(n * 1400 + 2);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string num = std::to_string(i);
    if (i) out += ',';
    out += "{\"id\":\"news-" + num + "\",\"slug\":\"patch-notes-" + num + "\",";
    out += i % 5 == 0 ? "\"category\":\"event\",\"severity\":\"high\","
                      : "\"category\":\"update\",\"severity\":\"\",";
    d::translations(out, "titleTranslations", i, "Patch notes", 7);
    out += ',';
    d::translations(out, "summaryTranslations", i, "What changed in \\\"the\\\" patch", 3);
    out += ',';
    d::translations(out, "bodyTranslations", i, "Line one\\nLine two \xE2\x80\x94 caf\xC3\xA9", 2);
    out += ',';
    d::translations(out, "tagTranslations", i, "tag", i % 3);
    out += ",\"imageKey\":\"news-hero-" + std::to_string(i % 6) + "\",";
    out += i % 3 == 0 ? "\"imagePath\":null," : "\"imagePath\":\"/uploads/news/" + num + ".png\",";
    d::translations(out, "ctaLabelTranslations", i, "Read more", i % 2 ? 2 : 0);
    out += i % 2 ? ",\"ctaUrl\":\"https://example.net/news/" + num + "\""
                 : std::string(",\"ctaUrl\":null");
    out += ",\"authorLabel\":\"Team \\\\ Ruvo\",\"publishedAt\":\"" + d::date(i, 0) + "\",";
    out += i % 3 == 2 ? "\"expiresAt\":\"" + d::date(i, 90) + "\","
                      : std::string("\"expiresAt\":null,");
    out += i % 7 == 0 ? "\"isFeatured\":true," : "\"isFeatured\":false,";
    out += i % 11 == 0 ? "\"isPinned\":true," : "\"isPinned\":false,";
    out += i % 13 == 12 ? "\"isActive\":false," : "\"isActive\":true,";
    out += "\"orderIndex\":" + std::to_string(static_cast<long long>(i) - 5) + ",";
    out += "\"createdAt\":\"" + d::date(i, 3) + "\",\"updatedAt\":\"" + d::date(i, 5) + "\"}";
  }
  out += ']';
  return out;
}

}  // namespace pelmo::test
