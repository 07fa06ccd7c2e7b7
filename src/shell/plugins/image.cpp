// The built-in "image" group: images held as RGBA resources, decoded with gdk-pixbuf.
#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <asio/post.hpp>
#include <filesystem>

#include "shell/args.hpp"
#include "shell/plugins/resources.hpp"
#include "shell/plugins/window_groups.hpp"
#include "shell/runtime.hpp"

namespace ravlo::shell {

namespace {

// Decoded once; the page reads the pixels back as they are, 4 bytes a pixel, rows top to bottom.
class ImageResource final : public Resource {
 public:
  // Nothing changes the object after construction, so several threads can read it without a lock.
  ImageResource(std::uint32_t width, std::uint32_t height, Bytes rgba)
      : m_width(width), m_height(height), m_rgba(std::move(rgba)) {}
  std::uint32_t width() const { return m_width; }
  std::uint32_t height() const { return m_height; }
  const Bytes& rgba() const { return m_rgba; }

 private:
  std::uint32_t m_width, m_height;
  Bytes m_rgba;
};

// The error may be null: a loader can close without an error and still have no pixbuf to give.
std::string gerror_text(const GError* error) {
  return error != nullptr ? error->message : "unknown error";
}

// Copies the pixels into tightly packed RGBA and leaves ownership of `pixbuf` with the caller.
// Only 8-bit samples with 3 or 4 channels are taken, as the loop reads one byte a sample and at
// least three a pixel.
Result<std::shared_ptr<ImageResource>> from_pixbuf(GdkPixbuf* pixbuf) {
  int width = gdk_pixbuf_get_width(pixbuf);
  int height = gdk_pixbuf_get_height(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (channels != 3 && channels != 4) || width <= 0 || height <= 0)
    return make_error("the image's pixel format is not supported");
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  Bytes rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  std::uint8_t* out = rgba.data();
  for (int y = 0; y < height; ++y) {
    // Rows may end in padding, so each start comes from the stride: an RGB row of width 5 has 15
    // bytes of pixels but may take 16. The cast widens the product beyond int for large images.
    const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x, out += 4) {
      const guint8* pixel = row + static_cast<std::ptrdiff_t>(x) * channels;
      out[0] = pixel[0];
      out[1] = pixel[1];
      out[2] = pixel[2];
      // Without an alpha channel the pixel is fully opaque.
      out[3] = channels == 4 ? pixel[3] : 255;
    }
  }
  return std::make_shared<ImageResource>(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                         std::move(rgba));
}

Result<std::shared_ptr<ImageResource>> decode_bytes(const Bytes& bytes) {
  if (bytes.empty()) return make_error("unable to decode the image: no bytes");
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) != FALSE;
  // Close even after a failed write, as the loader requires; the first error is the one to report.
  GError* close_error = nullptr;
  // A GError that is already set must not be passed again, so after a failed write the close gets
  // a slot of its own and `error` keeps the write's message.
  bool closed = gdk_pixbuf_loader_close(loader, written ? &error : &close_error) != FALSE;
  g_clear_error(&close_error);
  // The loader owns this pixbuf, so from_pixbuf has to copy the pixels before the loader is
  // released below.
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  Result<std::shared_ptr<ImageResource>> image =
      pixbuf != nullptr ? from_pixbuf(pixbuf)
                        : make_error(fmt::format("unable to decode the image: {}", gerror_text(error)));
  g_clear_error(&error);
  g_object_unref(loader);
  return image;
}

// Relative paths are refused, since their meaning would depend on the process's working directory.
Result<std::shared_ptr<ImageResource>> decode_file(const std::string& path) {
  if (!std::filesystem::path(path).is_absolute()) return make_error(fmt::format("not an absolute path: {}", path));
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (pixbuf == nullptr) {
    // The text is built before g_clear_error frees the message it quotes.
    std::string text = fmt::format("unable to read the image {}: {}", path, gerror_text(error));
    g_clear_error(&error);
    return make_error(std::move(text));
  }
  // Unlike the loader's, this pixbuf belongs to the function; the one unref below serves both
  // success and an unsupported format.
  auto image = from_pixbuf(pixbuf);
  g_object_unref(pixbuf);
  return image;
}

Result<std::shared_ptr<ImageResource>> new_image(CommandCall& call) {
  auto rgba = TRY(read_bytes_arg(call, "new", "rgba"));
  auto width = TRY(read_u32_arg(call, "new", "width"));
  auto height = TRY(read_u32_arg(call, "new", "height"));
  // A zero side would need zero bytes and so pass the length check with empty data.
  if (width == 0 || height == 0) return make_error("an image needs a width and a height of at least 1");
  std::uint64_t expected = std::uint64_t{width} * height * 4;
  if (rgba.size() != expected)
    return make_error(fmt::format("{} bytes of RGBA data do not make a {}x{} image, which needs {}", rgba.size(), width,
                                  height, expected));
  return std::make_shared<ImageResource>(width, height, std::move(rgba));
}

// Takes the whole Result so that the three creating commands share one ending: an error is passed
// on, or the image is stored and its rid becomes the reply.
Result<ReplyValue> add_image(Result<std::shared_ptr<ImageResource>> image) {
  if (!image) return make_error(image.error());
  return nlohmann::json(shared_resources().add(std::move(*image)));
}

Result<ReplyValue> run(const std::string& command, CommandCall& call) {
  if (command == "new") return add_image(new_image(call));
  if (command == "from_bytes") {
    auto bytes = TRY(read_bytes_arg(call, command, "bytes"));
    return add_image(decode_bytes(bytes));
  }
  if (command == "from_path") {
    auto path = TRY(read_string_arg(call, command, "path"));
    return add_image(decode_file(path));
  }
  // Both work on a rid from one of the creating commands above and leave the image in place for
  // further reads.
  if (command == "rgba" || command == "size") {
    auto rid = TRY(read_u32_arg(call, command, "rid"));
    auto image = TRY(shared_resources().get<ImageResource>(rid));
    if (command == "rgba") return image->rgba();
    return nlohmann::json{{"width", image->width()}, {"height", image->height()}};
  }
  return make_error(command_not_found(call.name));
}

class ImageGroup final : public Plugin {
 public:
  std::string_view key() const override { return "image"; }
  void handle(PluginRequest request) override {
    // Decoding may take a while: keep it off the calling thread, which is the window's own.
    if (!request.call.app) return respond_to_call(request.call, run(request.command, request.call));
    // The shared_ptr keeps the request and its call alive after handle returns, until the posted
    // handler has replied.
    auto shared = std::make_shared<PluginRequest>(std::move(request));
    AppHandle app = shared->call.app;
    asio::post(app->io(), [shared] { respond_to_call(shared->call, run(shared->command, shared->call)); });
  }
};

}  // namespace

std::unique_ptr<Plugin> image_group() {
  return std::make_unique<ImageGroup>();
}

}  // namespace ravlo::shell
