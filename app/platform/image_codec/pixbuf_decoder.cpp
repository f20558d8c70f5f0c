#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "app/platform/glib_handles.hpp"
#include "app/platform/image_codec/decoders.hpp"
#include "core/image_limits.hpp"

namespace corvane::platform::image_codec {

namespace {

// Bytes handed to the loader at a time: the header is in the first piece,
// so a picture too large is turned down before much of it is unpacked.
constexpr std::size_t piece_bytes = 64 * 1024;

// What the loader reported while it read. A loader takes a file that ends
// early as a picture whose last rows were never written (memory as it was
// handed out): only one whose every row was reported counts.
struct Progress {
  std::optional<std::string> problem;
  gint rows_done = 0;
};

// The loader tells the size before it sets aside any pixels; asked for a
// picture of no size, it gives up there instead.
void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
  auto* progress = static_cast<Progress*>(data);
  if (!progress->problem) {
    progress->problem = image_size_problem(static_cast<std::uint64_t>(std::max(width, 0)),
                                           static_cast<std::uint64_t>(std::max(height, 0)));
  }
  if (progress->problem) gdk_pixbuf_loader_set_size(loader, 0, 0);
}

void on_area_updated(GdkPixbufLoader*, gint, gint y, gint, gint height, gpointer data) {
  auto* progress = static_cast<Progress*>(data);
  progress->rows_done = std::max(progress->rows_done, y + height);
}

// Closes the loader however decoding ends; a loader dropped unclosed warns.
struct LoaderDone {
  void operator()(GdkPixbufLoader* loader) const {
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
  }
};

Image to_rgba(GdkPixbuf* pixbuf) {
  Image image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  image.rgba.resize(std::size_t{image.width} * image.height * 4);
  std::uint8_t* out = image.rgba.data();
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const guint8* row = pixels + y * stride;
    for (std::uint32_t x = 0; x < image.width; ++x, out += 4) {
      const guint8* pixel = row + static_cast<std::size_t>(x) * channels;
      out[0] = pixel[0];
      out[1] = pixel[1];
      out[2] = pixel[2];
      out[3] = alpha ? pixel[3] : 255;
    }
  }
  return image;
}

}  // namespace

std::string undecodable_text() { return "无法识别的图片数据（支持 PNG、JPEG、GIF、WebP、BMP、ICO）"; }

std::string incomplete_text() { return "图片数据不完整（文件在中途截断）"; }

Decoded decode_with_pixbuf(std::span<const std::uint8_t> bytes, const char* type) {
  Progress progress;
  std::unique_ptr<GdkPixbufLoader, LoaderDone> loader(gdk_pixbuf_loader_new_with_type(type, nullptr));
  if (!loader) return fail(undecodable_text());
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &progress);
  g_signal_connect(loader.get(), "area-updated", G_CALLBACK(on_area_updated), &progress);
  bool written = true;
  for (std::size_t at = 0; at < bytes.size() && written && !progress.problem; at += piece_bytes) {
    const std::size_t length = std::min(piece_bytes, bytes.size() - at);
    written = gdk_pixbuf_loader_write(loader.get(), bytes.data() + at, length, nullptr);
  }
  if (progress.problem) return fail(*progress.problem);
  GErrorPtr error;
  if (!written || !gdk_pixbuf_loader_close(loader.get(), GErrorOut(error))) return fail(undecodable_text());
  if (progress.problem) return fail(*progress.problem);
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());  // the loader's
  if (decoded == nullptr || gdk_pixbuf_get_bits_per_sample(decoded) != 8 ||
      gdk_pixbuf_get_colorspace(decoded) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_n_channels(decoded) < 3) {
    return fail(undecodable_text());
  }
  if (progress.rows_done < gdk_pixbuf_get_height(decoded)) return fail(incomplete_text());
  GObjectPtr<GdkPixbuf> upright(gdk_pixbuf_apply_embedded_orientation(decoded));
  if (!upright) return fail(undecodable_text());
  const auto width = static_cast<std::uint64_t>(gdk_pixbuf_get_width(upright.get()));
  const auto height = static_cast<std::uint64_t>(gdk_pixbuf_get_height(upright.get()));
  if (auto problem = image_size_problem(width, height)) return fail(*problem);
  return to_rgba(upright.get());
}

Image turned_upright(Image image, int orientation) {
  if (orientation <= 1 || orientation > 8 || image.rgba.empty()) return image;
  GObjectPtr<GdkPixbuf> stored(gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                        static_cast<int>(image.width), static_cast<int>(image.height),
                                                        static_cast<int>(image.width * 4), nullptr, nullptr));
  gdk_pixbuf_set_option(stored.get(), "orientation", std::to_string(orientation).c_str());
  GObjectPtr<GdkPixbuf> upright(gdk_pixbuf_apply_embedded_orientation(stored.get()));
  return upright ? to_rgba(upright.get()) : image;
}

}  // namespace corvane::platform::image_codec
