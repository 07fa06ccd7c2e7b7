// The shipped pictures: sizes, alpha and container layout, read from the files' own headers.
#include <gtest/gtest.h>
#include <webp/decode.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// The root comes from the build configuration, so the tests find the pictures from any working
// directory.
const fs::path source_dir = RAVLO_SOURCE_DIR;

// A file that cannot be opened gives an empty string, not an error, which is why callers check for
// emptiness or a minimum size before reading headers.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

// Reads up to four bytes as a little-endian number, starting from the last and most significant
// one: 0E 01 gives 0x010E = 270. The cast to unsigned char keeps bytes from 0x80 up from being
// sign-extended over the rest. The caller must make sure the range lies inside the data.
std::uint32_t le(std::string_view b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The big-endian counterpart, for PNG and ICNS fields: 00 00 01 00 gives 256.
std::uint32_t be32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// What webp_layout finds in one file. A width of 0 means that no chunk has given the size yet.
struct WebpLayout {
  std::vector<std::string> chunks;  // FourCCs in file order
  std::uint32_t width = 0, height = 0;
  bool alpha_flag = false;
};

// Walks the RIFF container; sizes come from VP8X or from the VP8 key frame header.
WebpLayout webp_layout(std::string_view b) {
  WebpLayout out;
  EXPECT_EQ(b.substr(0, 4), "RIFF");
  EXPECT_EQ(b.substr(8, 4), "WEBP");
  // The RIFF size does not count its own first 8 bytes, the tag and the size field.
  EXPECT_EQ(le(b, 4, 4) + 8, b.size()) << "RIFF size";
  std::size_t at = 12;
  // Chunks start after the 12-byte file header, and each needs 8 bytes for its tag and size, so a
  // shorter tail ends the walk and is caught by the check after the loop.
  while (at + 8 <= b.size()) {
    std::string fourcc(b.substr(at, 4));
    std::uint32_t size = le(b, at + 4, 4);
    std::string_view data = b.substr(at + 8, size);
    out.chunks.push_back(fourcc);
    if (fourcc == "VP8X") {
      out.alpha_flag = (static_cast<unsigned char>(data[0]) & 0x10) != 0;
      // The canvas size is stored as 24-bit values less one, so a width of 270 is stored as 269.
      out.width = le(data, 4, 3) + 1;
      out.height = le(data, 7, 3) + 1;
    } else if (fourcc == "VP8 " && out.width == 0) {
      EXPECT_EQ(data.substr(3, 3), std::string_view("\x9d\x01\x2a", 3)) << "key frame start code";
      // The low 14 bits hold the size and the top two a scaling hint, which is masked off.
      out.width = le(data, 6, 2) & 0x3fff;
      out.height = le(data, 8, 2) & 0x3fff;
    }
    // Chunks are padded to an even length that their size does not count: a size of 5 advances by
    // 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  // A last chunk that claims more bytes than remain pushes the position past the end, so this
  // catches cut files as well as leftover bytes.
  EXPECT_EQ(at, b.size()) << "chunks fill the file";
  return out;
}

struct Picture {
  const char* file;
  int width, height;
};

// The expected sizes in pixels; a picture that is replaced or resized needs its entry changed with
// it.
constexpr Picture backgrounds[] = {
    {"1-DCrfQwhx.webp", 2400, 1823}, {"2-BtdiC-7x.webp", 6000, 4000}, {"3-Dku9vscA.webp", 4671, 3114},
    {"4-xhXvUBQ2.webp", 6720, 4480}, {"5-rEYsaW6i.webp", 7680, 4320}, {"6-C6NNZ31r.webp", 6000, 4000},
    {"7-CVflUYjr.webp", 8000, 6000}, {"8-FF-0jIGQ.webp", 4500, 3000}, {"9-Bg7_vQLa.webp", 4096, 3112},
};

// This table must have as many entries as frames.json, and each file here must be named by an
// entry there.
constexpr Picture device_frames[] = {
    {"apple-watch-s8-midnight-1-ACfNvlnV.webp", 270, 430},
    {"apple-watch-s8-midnight-CjJZa5Wz.webp", 270, 430},
    {"apple-watch-ultra-D6nn0_9w.webp", 300, 470},
    {"imac-24-BjagqMMc.webp", 2380, 2020},
    {"imac-27-BP7bdMUR.webp", 2820, 2270},
    {"ipad-air-landscape-DhLs_STS.webp", 1320, 960},
    {"ipad-air-portrait-jtSRsZBu.webp", 960, 1320},
    {"ipad-base-landscape-49UHzDND.webp", 1330, 920},
    {"ipad-base-portrait-CB5sBEZY.webp", 920, 1330},
    {"ipad-mini-landscape-CiwiceyY.webp", 1275, 890},
    {"ipad-mini-portrait-D3hJ0WpB.webp", 890, 1275},
    {"ipad-pro-11-landscape-4Vtogdv7.webp", 1305, 945},
    {"ipad-pro-11-portrait-FB1d7smr.webp", 945, 1305},
    {"ipad-pro-12-landscape-CZuiJERw.webp", 1480, 1145},
    {"ipad-pro-12-portrait-7ev_lBeU.webp", 1145, 1480},
    {"iphone-13-mini-landscape-CbIYCynz.webp", 866, 449},
    {"iphone-13-mini-portrait-BM39kIVx.webp", 449, 866},
    {"iphone-13-pro-landscape-DXVsXoL4.webp", 900, 467},
    {"iphone-13-pro-portrait-nVIeZQey.webp", 467, 900},
    {"iphone-14-midnight-1-C4qKQsxN.webp", 457, 911},
    {"iphone-14-midnight-2-SZRxuUDw.webp", 457, 911},
    {"iphone-14-midnight-C048O1Ij.webp", 457, 911},
    {"iphone-16-pro-1-Da_hLa8n.webp", 1300, 2642},
    {"iphone-16-pro-2-P3aIgC8c.webp", 1300, 2642},
    {"iphone-16-pro-DIeDrYJJ.webp", 1300, 2642},
    {"iphone-17-pro-1-BwVIyZVF.webp", 1300, 2642},
    {"iphone-17-pro-2-CUjXbgZQ.webp", 1300, 2642},
    {"iphone-17-pro-DbzGvmZs.webp", 1300, 2642},
    {"macbook-air-13-x-kW0WOo.webp", 1940, 1150},
    {"macbook-pro-14-BNulCDJ5.webp", 1972, 1282},
    {"macbook-pro-16-BY0OnQpP.webp", 2170, 1430},
};

}  // namespace

TEST(Pictures, BackgroundsAreLossyWebpWithoutAlphaAtTheirSizes) {
  for (const Picture& p : backgrounds) {
    std::string bytes = read_bytes(source_dir / "dist/assets" / p.file);
    ASSERT_FALSE(bytes.empty()) << p.file;
    WebpLayout layout = webp_layout(bytes);
    // Comparing the whole chunk list also rules out alpha, metadata and animation chunks, since
    // each of those would add a tag.
    EXPECT_EQ(layout.chunks, std::vector<std::string>{"VP8 "}) << p.file << ": simple lossy container";
    EXPECT_EQ(layout.width, static_cast<std::uint32_t>(p.width)) << p.file;
    EXPECT_EQ(layout.height, static_cast<std::uint32_t>(p.height)) << p.file;
    EXPECT_EQ(bytes, read_bytes(source_dir / "ui/public/assets" / p.file)) << p.file << ": the two copies agree";
  }
}

TEST(Pictures, DeviceFramesAreLossyWebpWithAlphaAndATransparentScreen) {
  auto frames = nlohmann::json::parse(read_bytes(source_dir / "ui/src/generated/frames.json"));
  // The loop below only looks up files from the table, so the equal count is what reveals an extra
  // entry in the data.
  ASSERT_EQ(frames.size(), std::size(device_frames));
  for (const Picture& p : device_frames) {
    std::string bytes = read_bytes(source_dir / "dist/assets" / p.file);
    ASSERT_FALSE(bytes.empty()) << p.file;
    WebpLayout layout = webp_layout(bytes);
    EXPECT_EQ(layout.chunks, (std::vector<std::string>{"VP8X", "ALPH", "VP8 "})) << p.file;
    EXPECT_TRUE(layout.alpha_flag) << p.file;
    EXPECT_EQ(layout.width, static_cast<std::uint32_t>(p.width)) << p.file;
    EXPECT_EQ(layout.height, static_cast<std::uint32_t>(p.height)) << p.file;
    EXPECT_EQ(bytes, read_bytes(source_dir / "ui/public/assets" / p.file)) << p.file;

    // The data names the screen: inside it the picture is clear, at the body's edge it is not.
    const nlohmann::json* entry = nullptr;
    // The entries are searched by their "file" value, not by their key. The pointer refers into
    // frames, which outlives the loop.
    for (const auto& [name, value] : frames.items())
      if (value["file"] == p.file) entry = &value;
    ASSERT_NE(entry, nullptr) << p.file;
    EXPECT_EQ((*entry)["width"], p.width);
    EXPECT_EQ((*entry)["height"], p.height);
    int sx = (*entry)["screen"]["x"], sy = (*entry)["screen"]["y"];
    int sw = (*entry)["screen"]["width"], sh = (*entry)["screen"]["height"];
    int radius = (*entry)["radius"];
    // The screen must lie strictly inside the picture, leaving a bezel on all four sides for the
    // samples below.
    ASSERT_TRUE(sx > 0 && sy > 0 && sx + sw < p.width && sy + sh < p.height) << p.file;
    // Corner arcs larger than half the shorter side would overlap: a screen 200 wide and 300 high
    // allows a radius of at most 100.
    ASSERT_TRUE(radius >= 0 && radius * 2 <= std::min(sw, sh)) << p.file;
    int w = 0, h = 0;
    // The decoder allocates the pixels and returns null on failure; the buffer has to be released
    // with WebPFree.
    std::uint8_t* rgba = WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &w, &h);
    ASSERT_NE(rgba, nullptr) << p.file;
    // The row offset is computed in size_t so that the product does not overflow int on large
    // pictures.
    auto alpha = [&](int x, int y) { return rgba[(static_cast<std::size_t>(y) * w + x) * 4 + 3]; };
    // The samples sit on the screen's centre lines, away from the rounded corners, and a few
    // pixels off the edges, where alpha may be blended. With y=40 and height 200, row 237 must be
    // clear and row 242 opaque.
    EXPECT_EQ(alpha(sx + sw / 2, sy + sh / 2), 0) << p.file << ": screen centre";
    EXPECT_EQ(alpha(sx + sw / 2, sy + sh - 3), 0) << p.file << ": screen bottom";
    EXPECT_EQ(alpha(sx + sw / 2, sy + sh + 2), 255) << p.file << ": bezel below the screen";
    EXPECT_EQ(alpha(sx - 2, sy + sh / 2), 255) << p.file << ": bezel beside the screen";
    // The checks since the decode do not leave the test when they fail, so the buffer is released
    // in either case.
    WebPFree(rgba);
  }
}

TEST(Pictures, LogoAndIconsArePngsOfTheirSizes) {
  struct Case {
    fs::path path;
    std::uint32_t size;
  } cases[] = {
      {"dist/assets/logo-DFkLPi7e.png", 256},
      {"icons/32x32.png", 32},
      {"icons/128x128.png", 128},
      {"icons/128x128@2x.png", 256},
  };
  for (const auto& c : cases) {
    std::string b = read_bytes(source_dir / c.path);
    // The 8-byte signature and the complete IHDR chunk of 25 bytes make 33, so all the offsets
    // read below exist.
    ASSERT_GT(b.size(), 33u) << c.path;
    EXPECT_EQ(b.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8)) << c.path;
    EXPECT_EQ(b.substr(12, 4), "IHDR") << c.path;
    // IHDR's data starts at 16, after the signature, the chunk length and the tag: width, height,
    // then one byte each for bit depth and colour type.
    EXPECT_EQ(be32(b, 16), c.size) << c.path;
    EXPECT_EQ(be32(b, 20), c.size) << c.path;
    EXPECT_EQ(b[24], 8) << c.path << ": 8-bit";
    EXPECT_EQ(b[25], 6) << c.path << ": RGBA";
  }

  std::string icns = read_bytes(source_dir / "icons/icon.icns");
  ASSERT_GT(icns.size(), 8u);
  EXPECT_EQ(icns.substr(0, 4), "icns");
  // Unlike the RIFF size, this length counts the whole file, its 8-byte header included.
  EXPECT_EQ(be32(icns, 4), icns.size());
  std::size_t at = 8, images = 0;
  while (at + 8 <= icns.size()) {
    EXPECT_EQ(icns.substr(at + 8, 4), "\x89PNG") << "entry " << images;
    // An entry's length includes its own 8-byte header, so nothing is added to it here as it is
    // for WebP chunks.
    at += be32(icns, at + 4);
    ++images;
  }
  EXPECT_EQ(at, icns.size());
  EXPECT_EQ(images, 3u);

  std::string ico = read_bytes(source_dir / "icons/icon.ico");
  ASSERT_GT(ico.size(), 6u);
  EXPECT_EQ(le(ico, 0, 2), 0u);
  EXPECT_EQ(le(ico, 2, 2), 1u) << "icon type";
  // The count has to be asserted, because the loop reads exactly three directory entries.
  ASSERT_EQ(le(ico, 4, 2), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Directory entries of 16 bytes follow the 6-byte header, with the image's size at byte 8 and
    // its offset from the file's start at byte 12. For the second entry these are read at 30 and
    // 34.
    std::uint32_t size = le(ico, 6 + 16 * i + 8, 4), offset = le(ico, 6 + 16 * i + 12, 4);
    ASSERT_LE(offset + size, ico.size());
    EXPECT_EQ(ico.substr(offset, 4), "\x89PNG");
  }
}
