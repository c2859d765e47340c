// A screenshot as pixels: what the window really drew at a place, read from
// the PNG that WebKitWebDriver hands back.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace pelmo::test {

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, Rgb c) {
  return out << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
}

class Picture {
 public:
  // None when the bytes are no image.
  static std::optional<Picture> from_png(const std::string& bytes);

  int width() const { return width_; }
  int height() const { return height_; }
  Rgb at(int x, int y) const;
  // Each channel's median over the rectangle (clipped to the picture): one
  // stray pixel, a particle drifting past, does not move it.
  Rgb median(int x, int y, int w, int h) const;
  // WCAG's contrast ratio (1 to 21) between the rectangle's darkest and
  // lightest pixels by relative luminance, with the `fraction` of pixels at
  // either end left out as anti-aliasing.
  double contrast(int x, int y, int w, int h, double fraction = 0.01) const;

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<Rgb> pixels_;
};

// Relative luminance of an sRGB colour (0 black to 1 white).
double luminance(Rgb c);

}  // namespace pelmo::test
