// Draws every picture the application ships: the logo and icons, the gradient backgrounds and the
// device frames (with their screen rectangles as data). Deterministic: same output on every run.
//
//   pictures <repo dir> [icons|all]
#include <png.h>
#include <webp/encode.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Color {
  float r = 0, g = 0, b = 0, a = 1;
};

Color hex(std::uint32_t rgb, float a = 1) {
  return {((rgb >> 16) & 255) / 255.0f, ((rgb >> 8) & 255) / 255.0f, (rgb & 255) / 255.0f, a};
}

Color mix(Color x, Color y, float t) {
  return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t};
}

Color shade(Color c, float f) {
  return {c.r * f, c.g * f, c.b * f, c.a};
}

// Premultiplied float canvas.
class Canvas {
 public:
  Canvas(int w, int h) : m_w(w), m_h(h), m_px(static_cast<std::size_t>(w) * h, Color{0, 0, 0, 0}) {}
  int width() const { return m_w; }
  int height() const { return m_h; }
  Color& at(int x, int y) { return m_px[static_cast<std::size_t>(y) * m_w + x]; }
  const Color& at(int x, int y) const { return m_px[static_cast<std::size_t>(y) * m_w + x]; }

  // Paints `paint(x, y)` (straight colour) with `coverage(x, y)` over the canvas inside a box.
  template <class Coverage, class Paint>
  void fill(float x0, float y0, float x1, float y1, Coverage coverage, Paint paint) {
    int ix0 = std::max(0, static_cast<int>(std::floor(x0)) - 2),
        iy0 = std::max(0, static_cast<int>(std::floor(y0)) - 2);
    int ix1 = std::min(m_w, static_cast<int>(std::ceil(x1)) + 2),
        iy1 = std::min(m_h, static_cast<int>(std::ceil(y1)) + 2);
    for (int y = iy0; y < iy1; ++y)
      for (int x = ix0; x < ix1; ++x) {
        float px = x + 0.5f, py = y + 0.5f;
        float cov = coverage(px, py);
        if (cov <= 0) continue;
        Color c = paint(px, py);
        float a = c.a * cov;
        Color& d = at(x, y);
        d = {c.r * a + d.r * (1 - a), c.g * a + d.g * (1 - a), c.b * a + d.b * (1 - a), a + d.a * (1 - a)};
      }
  }

  // Makes the covered area transparent.
  template <class Coverage>
  void erase(float x0, float y0, float x1, float y1, Coverage coverage) {
    int ix0 = std::max(0, static_cast<int>(std::floor(x0)) - 2),
        iy0 = std::max(0, static_cast<int>(std::floor(y0)) - 2);
    int ix1 = std::min(m_w, static_cast<int>(std::ceil(x1)) + 2),
        iy1 = std::min(m_h, static_cast<int>(std::ceil(y1)) + 2);
    for (int y = iy0; y < iy1; ++y)
      for (int x = ix0; x < ix1; ++x) {
        float cov = coverage(x + 0.5f, y + 0.5f);
        if (cov <= 0) continue;
        Color& d = at(x, y);
        float keep = 1 - cov;
        d = {d.r * keep, d.g * keep, d.b * keep, d.a * keep};
      }
  }

  std::vector<std::uint8_t> rgba() const {
    std::vector<std::uint8_t> out(m_px.size() * 4);
    for (std::size_t i = 0; i < m_px.size(); ++i) {
      const Color& c = m_px[i];
      float a = std::clamp(c.a, 0.0f, 1.0f);
      auto channel = [&](float v) {
        float straight = a > 0 ? v / a : 0;
        return static_cast<std::uint8_t>(std::lround(std::clamp(straight, 0.0f, 1.0f) * 255));
      };
      out[i * 4 + 0] = a > 0 ? channel(c.r) : 0;
      out[i * 4 + 1] = a > 0 ? channel(c.g) : 0;
      out[i * 4 + 2] = a > 0 ? channel(c.b) : 0;
      out[i * 4 + 3] = static_cast<std::uint8_t>(std::lround(a * 255));
    }
    return out;
  }

  // Quarter turn counter-clockwise: a portrait drawing becomes the landscape one.
  Canvas rotated() const {
    Canvas out(m_h, m_w);
    for (int y = 0; y < m_h; ++y)
      for (int x = 0; x < m_w; ++x) out.at(y, m_w - 1 - x) = at(x, y);
    return out;
  }

 private:
  int m_w, m_h;
  std::vector<Color> m_px;
};

float coverage_of(float sd) {
  return std::clamp(0.5f - sd, 0.0f, 1.0f);
}

// Signed distance to a rounded box given by its corners.
float sd_round_box(float px, float py, float x0, float y0, float x1, float y1, float r) {
  float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  float hx = (x1 - x0) / 2, hy = (y1 - y0) / 2;
  r = std::min({r, hx, hy});
  float qx = std::abs(px - cx) - hx + r, qy = std::abs(py - cy) - hy + r;
  float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
  return outside + std::min(std::max(qx, qy), 0.0f) - r;
}

struct Box {
  float x0, y0, x1, y1, r;
  float w() const { return x1 - x0; }
  float h() const { return y1 - y0; }
  Box inset(float d) const { return {x0 + d, y0 + d, x1 - d, y1 - d, std::max(0.0f, r - d)}; }
};

template <class Paint>
void fill_box(Canvas& c, const Box& b, Paint paint) {
  c.fill(
      b.x0, b.y0, b.x1, b.y1,
      [&](float x, float y) { return coverage_of(sd_round_box(x, y, b.x0, b.y0, b.x1, b.y1, b.r)); }, paint);
}

void fill_box(Canvas& c, const Box& b, Color color) {
  fill_box(c, b, [&](float, float) { return color; });
}

void erase_box(Canvas& c, const Box& b) {
  c.erase(b.x0, b.y0, b.x1, b.y1,
          [&](float x, float y) { return coverage_of(sd_round_box(x, y, b.x0, b.y0, b.x1, b.y1, b.r)); });
}

// A vertical sheen across a body colour, so metal reads as metal.
auto metal(Color base, float x0, float x1) {
  return [=](float x, float) {
    float t = (x - x0) / std::max(1.0f, x1 - x0);
    float f = 0.88f + 0.2f * std::exp(-std::pow((t - 0.3f) * 4, 2.0f)) - 0.08f * t;
    return shade(base, f);
  };
}

// ---- output ----------------------------------------------------------------------------------

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::uint8_t> encode_png(const Canvas& c) {
  auto rgba = c.rgba();
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(c.width());
  image.height = static_cast<png_uint_32>(c.height());
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr))
    throw std::runtime_error("png size query failed");
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr))
    throw std::runtime_error("png encoding failed");
  out.resize(size);
  return out;
}

enum class Alpha { keep, drop };

std::vector<std::uint8_t> encode_webp(const Canvas& c, float quality, Alpha alpha) {
  WebPConfig config;
  if (!WebPConfigPreset(&config, WEBP_PRESET_PICTURE, quality)) throw std::runtime_error("webp config");
  config.method = 4;
  config.alpha_compression = 1;
  config.alpha_quality = 100;
  config.thread_level = 0;
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) throw std::runtime_error("webp picture");
  picture.width = c.width();
  picture.height = c.height();
  auto rgba = c.rgba();
  int ok = 0;
  if (alpha == Alpha::keep) {
    ok = WebPPictureImportRGBA(&picture, rgba.data(), c.width() * 4);
  } else {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(c.width()) * c.height() * 3);
    for (std::size_t i = 0, n = rgb.size() / 3; i < n; ++i)
      for (int k = 0; k < 3; ++k) rgb[i * 3 + k] = rgba[i * 4 + k];
    rgba.clear();
    rgba.shrink_to_fit();
    ok = WebPPictureImportRGB(&picture, rgb.data(), c.width() * 3);
  }
  if (!ok) throw std::runtime_error("webp import");
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  if (!WebPEncode(&config, &picture)) throw std::runtime_error("webp encoding failed");
  std::vector<std::uint8_t> out(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  WebPPictureFree(&picture);
  return out;
}

// ---- the logo ----------------------------------------------------------------------------------

// The logo: a lime-to-teal rounded tile with a phone outline holding a play mark. The tile keeps a
// transparent margin of 8% so small icons have clear edges.
Canvas draw_logo(int size) {
  Canvas c(size, size);
  float s = static_cast<float>(size);
  Box tile{0.08f * s, 0.08f * s, 0.92f * s, 0.92f * s, 0.2f * s};
  Color lime = hex(0xccff00), teal = hex(0x1c3b4a);
  fill_box(c, tile,
           [&](float x, float y) { return mix(lime, teal, std::clamp((x + y) / (2 * s) * 1.3f - 0.15f, 0.0f, 1.0f)); });
  Box phone{0.33f * s, 0.2f * s, 0.67f * s, 0.8f * s, 0.08f * s};
  float stroke = std::max(1.5f, 0.055f * s);
  Color ink = hex(0x09090b);
  fill_box(c, phone, ink);
  fill_box(c, phone.inset(stroke),
           [&](float x, float y) { return mix(lime, teal, std::clamp((x + y) / (2 * s) * 1.3f - 0.15f, 0.0f, 1.0f)); });
  // Play triangle, pointing right.
  float cx = 0.515f * s, cy = 0.5f * s, r = 0.12f * s;
  std::array<std::array<float, 2>, 3> p = {{{cx - r * 0.6f, cy - r}, {cx - r * 0.6f, cy + r}, {cx + r, cy}}};
  // Edge normals point outward whatever the vertex order (y grows downward).
  float area = (p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[2][0] - p[0][0]) * (p[1][1] - p[0][1]);
  float orient = area > 0 ? 1.0f : -1.0f;
  auto sd_triangle = [&](float x, float y) {
    float d = -1e9f;
    for (int i = 0; i < 3; ++i) {
      auto a = p[i], b = p[(i + 1) % 3];
      float ex = b[0] - a[0], ey = b[1] - a[1];
      float len = std::hypot(ex, ey);
      float nx = orient * ey / len, ny = -orient * ex / len;
      d = std::max(d, (x - a[0]) * nx + (y - a[1]) * ny);
    }
    return d;
  };
  c.fill(
      cx - r, cy - r, cx + r, cy + r, [&](float x, float y) { return coverage_of(sd_triangle(x, y)); },
      [&](float, float) { return ink; });
  // The outermost ring of pixels stays fully transparent at every size.
  for (int i = 0; i < size; ++i) {
    c.at(i, 0) = c.at(i, size - 1) = c.at(0, i) = c.at(size - 1, i) = Color{0, 0, 0, 0};
  }
  return c;
}

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void put_le(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::vector<std::uint8_t> make_icns(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& images) {
  std::vector<std::uint8_t> body;
  for (const auto& [type, png] : images) {
    body.insert(body.end(), type.begin(), type.end());
    put_be32(body, static_cast<std::uint32_t>(png.size() + 8));
    body.insert(body.end(), png.begin(), png.end());
  }
  std::vector<std::uint8_t> out = {'i', 'c', 'n', 's'};
  put_be32(out, static_cast<std::uint32_t>(body.size() + 8));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<std::uint8_t> make_ico(const std::vector<std::pair<int, std::vector<std::uint8_t>>>& images) {
  std::vector<std::uint8_t> out;
  put_le(out, 0, 2);
  put_le(out, 1, 2);
  put_le(out, static_cast<std::uint32_t>(images.size()), 2);
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (const auto& [size, png] : images) {
    out.push_back(static_cast<std::uint8_t>(size >= 256 ? 0 : size));
    out.push_back(static_cast<std::uint8_t>(size >= 256 ? 0 : size));
    out.push_back(0);
    out.push_back(0);
    put_le(out, 1, 2);
    put_le(out, 32, 2);
    put_le(out, static_cast<std::uint32_t>(png.size()), 4);
    put_le(out, offset, 4);
    offset += static_cast<std::uint32_t>(png.size());
  }
  for (const auto& [size, png] : images) out.insert(out.end(), png.begin(), png.end());
  return out;
}

void write_window_icon_source(const fs::path& path, const Canvas& icon) {
  auto rgba = icon.rgba();
  std::string text =
      "// generated by tools/pictures — do not edit\n"
      "#include \"context/app_context.hpp\"\n\n"
      "namespace ravlo::context {\n\n"
      "// 32x32 RGBA, rows top to bottom.\n"
      "constinit const std::array<std::uint8_t, 32 * 32 * 4> window_icon_rgba = {\n";
  for (std::size_t row = 0; row < 32; ++row) {
    text += "   ";
    for (std::size_t i = 0; i < 128; ++i) {
      char buf[8];
      std::snprintf(buf, sizeof buf, " %u,", rgba[row * 128 + i]);
      text += buf;
      if (i % 32 == 31 && i != 127) text += "\n   ";
    }
    text += "\n";
  }
  text += "};\n\n}  // namespace ravlo::context\n";
  write_file(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

void make_icons(const fs::path& repo) {
  auto logo256 = encode_png(draw_logo(256));
  auto logo128 = encode_png(draw_logo(128));
  auto logo32 = encode_png(draw_logo(32));
  write_file(repo / "icons/32x32.png", logo32);
  write_file(repo / "icons/128x128.png", logo128);
  write_file(repo / "icons/128x128@2x.png", logo256);
  write_file(repo / "icons/icon.icns", make_icns({{"icp5", logo32}, {"ic07", logo128}, {"ic08", logo256}}));
  write_file(repo / "icons/icon.ico", make_ico({{32, logo32}, {128, logo128}, {256, logo256}}));
  write_window_icon_source(repo / "src/context/window_icon.cpp", draw_logo(32));
  for (const char* dir : {"ui/public/assets", "dist/assets"}) write_file(repo / dir / "logo-DFkLPi7e.png", logo256);
}

// ---- backgrounds -------------------------------------------------------------------------------

struct Blob {
  float x, y, radius;  // fractions of the picture's width and height
  Color color;
};

struct Wallpaper {
  const char* file;
  int width, height;
  Color from, to;
  float angle;  // of the base gradient, radians
  std::vector<Blob> blobs;
  float swirl;
};

// Parallel over rows: the big wallpapers have up to 48 million pixels.
void parallel_rows(int height, const std::function<void(int)>& row) {
  std::atomic<int> next{0};
  std::vector<std::jthread> workers;
  for (int w = 0; w < 6; ++w)
    workers.emplace_back([&] {
      for (int y = next++; y < height; y = next++) row(y);
    });
}

Canvas draw_wallpaper(const Wallpaper& wp) {
  Canvas c(wp.width, wp.height);
  float ca = std::cos(wp.angle), sa = std::sin(wp.angle);
  float aspect = static_cast<float>(wp.width) / wp.height;
  parallel_rows(wp.height, [&](int y) {
    for (int x = 0; x < wp.width; ++x) {
      float u = (x + 0.5f) / wp.width, v = (y + 0.5f) / wp.height;
      // A gentle warp makes the colour fields flow instead of sitting in circles.
      float wu = u + wp.swirl * std::sin(v * 5.1f + u * 2.3f), wv = v + wp.swirl * std::cos(u * 4.3f - v * 1.7f);
      float t = std::clamp(((wu - 0.5f) * ca + (wv - 0.5f) * sa) * 0.9f + 0.5f, 0.0f, 1.0f);
      Color col = mix(wp.from, wp.to, t * t * (3 - 2 * t));
      for (const Blob& b : wp.blobs) {
        float dx = (wu - b.x) * aspect, dy = wv - b.y;
        float k = std::exp(-(dx * dx + dy * dy) / (b.radius * b.radius));
        col = mix(col, b.color, k * b.color.a);
      }
      col.a = 1;
      c.at(x, y) = col;
    }
  });
  return c;
}

std::vector<Wallpaper> wallpapers() {
  return {
      {"1-DCrfQwhx.webp",
       2400,
       1823,
       hex(0x0f172a),
       hex(0x1e3a8a),
       0.6f,
       {{0.2f, 0.3f, 0.35f, hex(0x38bdf8, 0.8f)}, {0.8f, 0.7f, 0.4f, hex(0x6366f1, 0.7f)}},
       0.04f},
      {"2-BtdiC-7x.webp",
       6000,
       4000,
       hex(0x3b0764),
       hex(0xf97316),
       0.9f,
       {{0.25f, 0.75f, 0.4f, hex(0xdb2777, 0.8f)},
        {0.75f, 0.25f, 0.3f, hex(0xfacc15, 0.6f)},
        {0.5f, 0.5f, 0.2f, hex(0xf472b6, 0.5f)}},
       0.06f},
      {"3-Dku9vscA.webp",
       4671,
       3114,
       hex(0x052e16),
       hex(0x0d9488),
       0.3f,
       {{0.3f, 0.4f, 0.3f, hex(0xccff00, 0.5f)}, {0.7f, 0.8f, 0.35f, hex(0x14b8a6, 0.7f)}},
       0.05f},
      {"4-xhXvUBQ2.webp",
       6720,
       4480,
       hex(0x111827),
       hex(0x7c3aed),
       1.2f,
       {{0.15f, 0.2f, 0.3f, hex(0x22d3ee, 0.7f)},
        {0.6f, 0.6f, 0.35f, hex(0xc026d3, 0.7f)},
        {0.9f, 0.3f, 0.25f, hex(0xf43f5e, 0.6f)},
        {0.4f, 0.9f, 0.25f, hex(0x3b82f6, 0.6f)}},
       0.08f},
      {"5-rEYsaW6i.webp",
       7680,
       4320,
       hex(0xfdf2f8),
       hex(0xe0e7ff),
       0.0f,
       {{0.3f, 0.5f, 0.4f, hex(0xfbcfe8, 0.7f)}, {0.7f, 0.5f, 0.4f, hex(0xc7d2fe, 0.7f)}},
       0.03f},
      {"6-C6NNZ31r.webp",
       6000,
       4000,
       hex(0x0c0a09),
       hex(0x292524),
       0.8f,
       {{0.7f, 0.3f, 0.3f, hex(0xf59e0b, 0.5f)}, {0.3f, 0.7f, 0.3f, hex(0xb45309, 0.5f)}},
       0.04f},
      {"7-CVflUYjr.webp",
       8000,
       6000,
       hex(0x082f49),
       hex(0x0e7490),
       1.5f,
       {{0.5f, 0.3f, 0.35f, hex(0x67e8f9, 0.5f)}, {0.2f, 0.8f, 0.3f, hex(0x1d4ed8, 0.5f)}},
       0.03f},
      {"8-FF-0jIGQ.webp",
       4500,
       3000,
       hex(0x450a0a),
       hex(0x1e1b4b),
       2.2f,
       {{0.2f, 0.2f, 0.3f, hex(0xef4444, 0.7f)},
        {0.8f, 0.8f, 0.3f, hex(0x8b5cf6, 0.7f)},
        {0.55f, 0.45f, 0.2f, hex(0xfb923c, 0.5f)}},
       0.07f},
      {"9-Bg7_vQLa.webp",
       4096,
       3112,
       hex(0x1c1917),
       hex(0x14532d),
       0.4f,
       {{0.65f, 0.35f, 0.3f, hex(0x84cc16, 0.6f)}, {0.3f, 0.75f, 0.25f, hex(0x065f46, 0.6f)}},
       0.05f},
  };
}

// ---- device frames -----------------------------------------------------------------------------

enum class Kind { phone_notch, phone_island, tablet, laptop, desktop, watch, watch_ultra };
enum class Orientation { portrait, landscape };

struct Frame {
  const char* name;  // file name without tag
  const char* file;
  int width, height;
  Kind kind;
  Orientation orientation;
  Color body;
};

struct ScreenRect {
  float x, y, w, h, r;
};

// Phones and watches: the side buttons reach the picture's edges, the body sits inside them.
ScreenRect draw_phone(Canvas& c, const Frame& f, bool island) {
  float W = static_cast<float>(c.width()), H = static_cast<float>(c.height());
  float button = std::max(2.0f, 0.012f * W);
  Box body{button, 1, W - button, H - 1, 0.145f * (W - 2 * button)};
  Color dark = shade(f.body, 0.75f);
  // Buttons: action and volume on the left, side button on the right.
  for (auto [a, b] : {std::pair{0.17f, 0.205f}, {0.245f, 0.305f}, {0.325f, 0.385f}})
    fill_box(c, Box{0.5f, a * H, button * 2, b * H, button * 0.6f}, dark);
  fill_box(c, Box{W - button * 2, 0.26f * H, W - 0.5f, 0.36f * H, button * 0.6f}, dark);
  fill_box(c, body, metal(f.body, body.x0, body.x1));
  float rim = 0.012f * W;
  Box bezel = body.inset(rim);
  fill_box(c, bezel, hex(0x050505));
  Box screen = bezel.inset(0.03f * W);
  erase_box(c, screen);
  float sw = screen.w();
  if (island) {
    float iw = 0.3f * sw, ih = 0.088f * sw, top = screen.y0 + 0.032f * sw;
    fill_box(c, Box{(W - iw) / 2, top, (W + iw) / 2, top + ih, ih / 2}, hex(0x000000));
    fill_box(c, Box{(W + iw) / 2 - ih * 0.85f, top + ih * 0.25f, (W + iw) / 2 - ih * 0.35f, top + ih * 0.75f, ih},
             hex(0x1a1f2e));
  } else {
    float nw = 0.4f * sw, nh = 0.075f * sw;
    fill_box(c, Box{(W - nw) / 2, screen.y0 - nh, (W + nw) / 2, screen.y0 + nh, nh * 0.7f}, hex(0x050505));
    fill_box(
        c, Box{W / 2 + nw * 0.18f, screen.y0 + nh * 0.25f, W / 2 + nw * 0.18f + nh * 0.5f, screen.y0 + nh * 0.75f, nh},
        hex(0x1a1f2e));
  }
  return {screen.x0, screen.y0, screen.w(), screen.h(), screen.r};
}

ScreenRect draw_tablet(Canvas& c, const Frame& f) {
  float W = static_cast<float>(c.width()), H = static_cast<float>(c.height());
  float button = std::max(2.0f, 0.008f * W);
  Color dark = shade(f.body, 0.75f);
  fill_box(c, Box{W - 0.3f * W, 0.5f, W - 0.2f * W, button * 2, button * 0.6f}, dark);
  fill_box(c, Box{W - button * 2, 0.12f * H, W - 0.5f, 0.18f * H, button * 0.6f}, dark);
  fill_box(c, Box{W - button * 2, 0.2f * H, W - 0.5f, 0.26f * H, button * 0.6f}, dark);
  Box body{button, button, W - button, H - button, 0.07f * W};
  fill_box(c, body, metal(f.body, body.x0, body.x1));
  Box bezel = body.inset(0.008f * W);
  fill_box(c, bezel, hex(0x050505));
  Box screen = bezel.inset(0.045f * W);
  screen.r = 0.035f * W;
  erase_box(c, screen);
  float cam = 0.006f * W, cy = (bezel.y0 + screen.y0) / 2;
  fill_box(c, Box{W / 2 - cam, cy - cam, W / 2 + cam, cy + cam, cam}, hex(0x1a1f2e));
  return {screen.x0, screen.y0, screen.w(), screen.h(), screen.r};
}

ScreenRect draw_laptop(Canvas& c, const Frame& f, bool notch) {
  float W = static_cast<float>(c.width()), H = static_cast<float>(c.height());
  float base_top = 0.935f * H;
  Box lid{0.085f * W, 1, 0.915f * W, base_top + 0.01f * H, 0.025f * W};
  fill_box(c, lid, shade(f.body, 0.8f));
  Box bezel = lid.inset(0.004f * W);
  fill_box(c, bezel, hex(0x0a0a0a));
  float side = 0.016f * W;
  Box screen{bezel.x0 + side, bezel.y0 + side, bezel.x1 - side, base_top - 0.035f * H, 0.012f * W};
  erase_box(c, screen);
  if (notch) {
    float nw = 0.085f * screen.w(), nh = 0.028f * H;
    fill_box(c, Box{(W - nw) / 2, screen.y0 - nh, (W + nw) / 2, screen.y0 + nh, nh * 0.45f}, hex(0x0a0a0a));
  }
  float cam = 0.0035f * W;
  fill_box(c, Box{W / 2 - cam, bezel.y0 + side / 2 - cam, W / 2 + cam, bezel.y0 + side / 2 + cam, cam}, hex(0x1a1f2e));
  // The base: a thin slab, wider than the lid, with the opening scoop in the middle.
  Box base{0.5f, base_top, W - 0.5f, H - 1, 0.0f};
  fill_box(c, Box{base.x0, base.y0, base.x1, base.y1, (base.y1 - base.y0) * 0.5f}, [&](float, float y) {
    float t = (y - base.y0) / (base.y1 - base.y0);
    return shade(f.body, 1.05f - 0.35f * t);
  });
  fill_box(c, Box{base.x0, base.y0, base.x1, base.y0 + (base.y1 - base.y0) * 0.45f, 0}, metal(f.body, 0, W));
  float scoop = 0.075f * W;
  fill_box(
      c,
      Box{(W - scoop) / 2, base.y0, (W + scoop) / 2, base.y0 + (base.y1 - base.y0) * 0.35f, (base.y1 - base.y0) * 0.3f},
      shade(f.body, 0.6f));
  return {screen.x0, screen.y0, screen.w(), screen.h(), screen.r};
}

ScreenRect draw_desktop(Canvas& c, const Frame& f, bool white_bezel) {
  float W = static_cast<float>(c.width()), H = static_cast<float>(c.height());
  // Stand first, so the body covers its top.
  Box neck{0.39f * W, 0.7f * H, 0.61f * W, 0.965f * H, 0};
  fill_box(c, neck, [&](float, float y) { return shade(f.body, 0.95f - 0.25f * (y - neck.y0) / (neck.y1 - neck.y0)); });
  fill_box(c, Box{0.36f * W, 0.955f * H, 0.64f * W, H - 1, 0.01f * W}, shade(f.body, 0.7f));
  Box body{1, 1, W - 1, 0.8f * H, 0.018f * W};
  fill_box(c, body, metal(f.body, 0, W));
  float bezel_w = 0.022f * W;
  Box panel{body.x0 + 0.004f * W, body.y0 + 0.004f * W, body.x1 - 0.004f * W, 0.665f * H, 0.014f * W};
  fill_box(c, panel, white_bezel ? hex(0xf4f4f5) : hex(0x0a0a0a));
  Box screen{panel.x0 + bezel_w, panel.y0 + bezel_w, panel.x1 - bezel_w, panel.y1 - bezel_w, 0.004f * W};
  erase_box(c, screen);
  float cam = 0.003f * W;
  fill_box(c, Box{W / 2 - cam, panel.y0 + bezel_w / 2 - cam, W / 2 + cam, panel.y0 + bezel_w / 2 + cam, cam},
           hex(0x1a1f2e));
  return {screen.x0, screen.y0, screen.w(), screen.h(), screen.r};
}

ScreenRect draw_watch(Canvas& c, const Frame& f, bool ultra) {
  float W = static_cast<float>(c.width()), H = static_cast<float>(c.height());
  Box kase{0.07f * W, 0.17f * H, 0.89f * W, 0.83f * H, (ultra ? 0.17f : 0.24f) * W};
  float band_w = 0.66f * kase.w();
  float mid = (kase.x0 + kase.x1) / 2;
  Color band = shade(f.body, 0.85f);
  fill_box(c, Box{mid - band_w / 2, 1, mid + band_w / 2, kase.y0 + 20, 0.04f * W}, band);
  fill_box(c, Box{mid - band_w / 2, kase.y1 - 20, mid + band_w / 2, H - 1, 0.04f * W}, band);
  // Crown and side button on the right; the larger model has an action button on the left.
  fill_box(c, Box{kase.x1 - 4, 0.36f * H, W - 1, 0.46f * H, 0.03f * W}, shade(f.body, 1.1f));
  fill_box(c, Box{kase.x1 - 4, 0.52f * H, kase.x1 + 0.045f * W, 0.62f * H, 0.02f * W}, shade(f.body, 0.8f));
  if (ultra) fill_box(c, Box{1, 0.35f * H, kase.x0 + 4, 0.45f * H, 0.02f * W}, hex(0xf97316));
  fill_box(c, kase, metal(f.body, kase.x0, kase.x1));
  Box bezel = kase.inset(0.03f * W);
  fill_box(c, bezel, hex(0x050505));
  Box screen = bezel.inset(0.05f * W);
  erase_box(c, screen);
  return {screen.x0, screen.y0, screen.w(), screen.h(), screen.r};
}

struct FrameResult {
  std::vector<std::uint8_t> webp;
  int x, y, w, h, r;
};

FrameResult draw_frame(const Frame& f) {
  bool landscape = f.orientation == Orientation::landscape;
  Canvas c(landscape ? f.height : f.width, landscape ? f.width : f.height);
  ScreenRect s{};
  switch (f.kind) {
    case Kind::phone_notch:
      s = draw_phone(c, f, false);
      break;
    case Kind::phone_island:
      s = draw_phone(c, f, true);
      break;
    case Kind::tablet:
      s = draw_tablet(c, f);
      break;
    case Kind::laptop:
      s = draw_laptop(c, f, true);
      break;
    case Kind::desktop:
      s = draw_desktop(c, f, std::string(f.name) == "imac-24");
      break;
    case Kind::watch:
      s = draw_watch(c, f, false);
      break;
    case Kind::watch_ultra:
      s = draw_watch(c, f, true);
      break;
  }
  if (landscape) {
    // Counter-clockwise turn: (x, y) -> (y, W - x).
    float pw = static_cast<float>(c.width());
    c = c.rotated();
    s = {s.y, pw - (s.x + s.w), s.h, s.w, s.r};
  }
  FrameResult out;
  out.webp = encode_webp(c, 88, Alpha::keep);
  out.x = static_cast<int>(std::lround(s.x));
  out.y = static_cast<int>(std::lround(s.y));
  out.w = static_cast<int>(std::lround(s.w));
  out.h = static_cast<int>(std::lround(s.h));
  out.r = static_cast<int>(std::lround(s.r));
  return out;
}

std::vector<Frame> frames() {
  using K = Kind;
  using O = Orientation;
  Color midnight = hex(0x2b3340), silver = hex(0xd4d4d8), graphite = hex(0x52525b), space = hex(0x3f3f46);
  return {
      {"apple-watch-s8-midnight-1", "apple-watch-s8-midnight-1-ACfNvlnV.webp", 270, 430, K::watch, O::portrait,
       hex(0x1f2937)},
      {"apple-watch-s8-midnight", "apple-watch-s8-midnight-CjJZa5Wz.webp", 270, 430, K::watch, O::portrait, midnight},
      {"apple-watch-ultra", "apple-watch-ultra-D6nn0_9w.webp", 300, 470, K::watch_ultra, O::portrait, hex(0xc9c3b5)},
      {"imac-24", "imac-24-BjagqMMc.webp", 2380, 2020, K::desktop, O::portrait, hex(0x7aa5d6)},
      {"imac-27", "imac-27-BP7bdMUR.webp", 2820, 2270, K::desktop, O::portrait, silver},
      {"ipad-air-landscape", "ipad-air-landscape-DhLs_STS.webp", 1320, 960, K::tablet, O::landscape, hex(0x8fa3bf)},
      {"ipad-air-portrait", "ipad-air-portrait-jtSRsZBu.webp", 960, 1320, K::tablet, O::portrait, hex(0x8fa3bf)},
      {"ipad-base-landscape", "ipad-base-landscape-49UHzDND.webp", 1330, 920, K::tablet, O::landscape, silver},
      {"ipad-base-portrait", "ipad-base-portrait-CB5sBEZY.webp", 920, 1330, K::tablet, O::portrait, silver},
      {"ipad-mini-landscape", "ipad-mini-landscape-CiwiceyY.webp", 1275, 890, K::tablet, O::landscape, hex(0xb9a6c9)},
      {"ipad-mini-portrait", "ipad-mini-portrait-D3hJ0WpB.webp", 890, 1275, K::tablet, O::portrait, hex(0xb9a6c9)},
      {"ipad-pro-11-landscape", "ipad-pro-11-landscape-4Vtogdv7.webp", 1305, 945, K::tablet, O::landscape, space},
      {"ipad-pro-11-portrait", "ipad-pro-11-portrait-FB1d7smr.webp", 945, 1305, K::tablet, O::portrait, space},
      {"ipad-pro-12-landscape", "ipad-pro-12-landscape-CZuiJERw.webp", 1480, 1145, K::tablet, O::landscape, graphite},
      {"ipad-pro-12-portrait", "ipad-pro-12-portrait-7ev_lBeU.webp", 1145, 1480, K::tablet, O::portrait, graphite},
      {"iphone-13-mini-landscape", "iphone-13-mini-landscape-CbIYCynz.webp", 866, 449, K::phone_notch, O::landscape,
       hex(0x9f1239)},
      {"iphone-13-mini-portrait", "iphone-13-mini-portrait-BM39kIVx.webp", 449, 866, K::phone_notch, O::portrait,
       hex(0x9f1239)},
      {"iphone-13-pro-landscape", "iphone-13-pro-landscape-DXVsXoL4.webp", 900, 467, K::phone_notch, O::landscape,
       hex(0x9db4c8)},
      {"iphone-13-pro-portrait", "iphone-13-pro-portrait-nVIeZQey.webp", 467, 900, K::phone_notch, O::portrait,
       hex(0x9db4c8)},
      {"iphone-14-midnight-1", "iphone-14-midnight-1-C4qKQsxN.webp", 457, 911, K::phone_notch, O::portrait,
       hex(0x1f2633)},
      {"iphone-14-midnight-2", "iphone-14-midnight-2-SZRxuUDw.webp", 457, 911, K::phone_notch, O::portrait,
       hex(0x37404f)},
      {"iphone-14-midnight", "iphone-14-midnight-C048O1Ij.webp", 457, 911, K::phone_notch, O::portrait, midnight},
      {"iphone-16-pro-1", "iphone-16-pro-1-Da_hLa8n.webp", 1300, 2642, K::phone_island, O::portrait, hex(0x3c3c3e)},
      {"iphone-16-pro-2", "iphone-16-pro-2-P3aIgC8c.webp", 1300, 2642, K::phone_island, O::portrait, hex(0xbfa48f)},
      {"iphone-16-pro", "iphone-16-pro-DIeDrYJJ.webp", 1300, 2642, K::phone_island, O::portrait, hex(0xc2bcb2)},
      {"iphone-17-pro-1", "iphone-17-pro-1-BwVIyZVF.webp", 1300, 2642, K::phone_island, O::portrait, hex(0xe8742c)},
      {"iphone-17-pro-2", "iphone-17-pro-2-CUjXbgZQ.webp", 1300, 2642, K::phone_island, O::portrait, hex(0x2f3e5c)},
      {"iphone-17-pro", "iphone-17-pro-DbzGvmZs.webp", 1300, 2642, K::phone_island, O::portrait, hex(0xd8d8dc)},
      {"macbook-air-13", "macbook-air-13-x-kW0WOo.webp", 1940, 1150, K::laptop, O::portrait, hex(0x2e3440)},
      {"macbook-pro-14", "macbook-pro-14-BNulCDJ5.webp", 1972, 1282, K::laptop, O::portrait, hex(0x9ca3af)},
      {"macbook-pro-16", "macbook-pro-16-BY0OnQpP.webp", 2170, 1430, K::laptop, O::portrait, hex(0x4b5563)},
  };
}

void make_pictures(const fs::path& repo) {
  const fs::path dirs[] = {repo / "ui/public/assets", repo / "dist/assets"};
  std::string json = "{\n";
  auto list = frames();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Frame& f = list[i];
    FrameResult r = draw_frame(f);
    for (const auto& dir : dirs) write_file(dir / f.file, r.webp);
    char line[512];
    std::snprintf(line, sizeof line,
                  "  \"%s\": {\"file\": \"%s\", \"width\": %d, \"height\": %d, "
                  "\"screen\": {\"x\": %d, \"y\": %d, \"width\": %d, \"height\": %d}, \"radius\": %d}%s\n",
                  f.name, f.file, f.width, f.height, r.x, r.y, r.w, r.h, r.r, i + 1 < list.size() ? "," : "");
    json += line;
    std::printf("pictures: %s\n", f.file);
  }
  json += "}\n";
  write_file(repo / "ui/src/generated/frames.json", std::vector<std::uint8_t>(json.begin(), json.end()));
  for (const Wallpaper& wp : wallpapers()) {
    auto webp = encode_webp(draw_wallpaper(wp), 80, Alpha::drop);
    for (const auto& dir : dirs) write_file(dir / wp.file, webp);
    std::printf("pictures: %s\n", wp.file);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <repo dir> [icons|all]\n", argv[0]);
    return 2;
  }
  std::string what = argc == 3 ? argv[2] : "all";
  try {
    fs::path repo = argv[1];
    make_icons(repo);
    if (what == "all") make_pictures(repo);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pictures: %s\n", error.what());
    return 1;
  }
  return 0;
}
