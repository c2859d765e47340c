/*
 * Decodes a PNG held in memory into a flat, row-by-row vector of 8-bit RGB values, and answers
 * colour questions about it. The median and the contrast gather their pixels through one clipping
 * helper, so a rectangle may hang over the edge. If nothing of it lies inside, the median is black
 * and the contrast is 1.
 */
#include "picture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>

namespace pelmo::test {

std::optional<Picture> Picture::from_png(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return std::nullopt;
  const bool written = gdk_pixbuf_loader_write(
      loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  // Closing ends the stream, and a PNG cut short may be found out only now, so both results count.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<Picture> picture;
  if (pixbuf && gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB &&
      gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
    Picture p;
    p.width_ = gdk_pixbuf_get_width(pixbuf);
    p.height_ = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
    p.pixels_.reserve(static_cast<std::size_t>(p.width_) * p.height_);
    for (int y = 0; y < p.height_; ++y) {
      for (int x = 0; x < p.width_; ++x) {
        // Rows can be padded: 101 pixels of 3 channels fill 303 bytes, yet the next row may start
        // at 304. Where there is a fourth channel, alpha, it is left out.
        const guchar* px = data + y * stride + x * channels;
        p.pixels_.push_back({px[0], px[1], px[2]});
      }
    }
    picture = std::move(p);
  }
  // The pixbuf belongs to the loader, so the loader may go only after the pixels are copied.
  g_object_unref(loader);
  return picture;
}

Rgb Picture::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return {};
  return pixels_[static_cast<std::size_t>(y) * width_ + x];
}

namespace {

// The pixels of the rectangle, clipped to the picture.
std::vector<Rgb> region(const Picture& p, int x, int y, int w, int h) {
  std::vector<Rgb> out;
  for (int j = std::max(0, y); j < std::min(p.height(), y + h); ++j) {
    for (int i = std::max(0, x); i < std::min(p.width(), x + w); ++i) out.push_back(p.at(i, j));
  }
  return out;
}

}  // namespace

Rgb Picture::median(int x, int y, int w, int h) const {
  std::vector<Rgb> px = region(*this, x, y, w, h);
  if (px.empty()) return {};
  auto channel = [&](int Rgb::*c) {
    std::vector<int> v;
    for (const Rgb& p : px) v.push_back(p.*c);
    // A full sort is not needed for the middle value. An even count takes the upper of the two: 1,
    // 2, 3, 9 gives 3.
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  return {channel(&Rgb::r), channel(&Rgb::g), channel(&Rgb::b)};
}

double luminance(Rgb c) {
  auto linear = [](int v) {
    const double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

double Picture::contrast(int x, int y, int w, int h, double fraction) const {
  std::vector<double> l;
  for (const Rgb& p : region(*this, x, y, w, h)) l.push_back(luminance(p));
  if (l.empty()) return 1;
  std::sort(l.begin(), l.end());
  // With 250 pixels and a fraction of 0.01, 2 are skipped, so dark is item 2 and light item 247.
  // Below 100 pixels that fraction skips none.
  const std::size_t skip = static_cast<std::size_t>(fraction * static_cast<double>(l.size()));
  const double dark = l[std::min(skip, l.size() - 1)];
  const double light = l[l.size() - 1 - std::min(skip, l.size() - 1)];
  return (light + 0.05) / (dark + 0.05);
}

}  // namespace pelmo::test
