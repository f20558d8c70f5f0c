// JPEG through libjpeg itself rather than gdk-pixbuf's loader: that one
// redraws the whole picture after every progressive scan, so a small file
// of many scans holds a worker for minutes; here the scans are only read
// into the coefficients, the picture is drawn once, and both the scans and
// the time are bounded.

// libjpeg's headers need size_t and FILE declared before them.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include <chrono>
#include <memory>

#include "app/platform/image_codec/decoders.hpp"
#include "core/exif_orientation.hpp"
#include "core/image_limits.hpp"

namespace corvane::platform::image_codec {

namespace {

// More than any encoder writes (a progressive file has about ten), far
// fewer than a file made to keep the decoder busy.
constexpr int max_scans = 100;
// What libjpeg may set aside beside the picture: the coefficients of a
// progressive file of the largest size allowed.
constexpr long max_working_bytes = 192L << 20;
constexpr auto max_decode_time = std::chrono::seconds(10);

enum class Stop { None, Broken, TooManyScans, TooSlow };

// libjpeg reports through these callbacks; the decoder leaves by jumping
// back, so nothing between the jump and its target owns anything.
struct Session {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  jpeg_progress_mgr progress{};
  std::jmp_buf leave{};
  Stop stop = Stop::None;
  bool cut_short = false;
  std::chrono::steady_clock::time_point deadline{};
};

Session& session_of(j_common_ptr info) { return *static_cast<Session*>(info->client_data); }

[[noreturn]] void leave(Session& session, Stop why) {
  session.stop = why;
  std::longjmp(session.leave, 1);
}

void on_error(j_common_ptr info) { leave(session_of(info), Stop::Broken); }

void on_message(j_common_ptr info, int level) {
  // A file that ends early is drawn on with grey; it is reported instead.
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) session_of(info).cut_short = true;
}

void on_progress(j_common_ptr info) {
  Session& session = session_of(info);
  if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > max_scans) {
    leave(session, Stop::TooManyScans);
  }
  if (std::chrono::steady_clock::now() > session.deadline) leave(session, Stop::TooSlow);
}

struct SessionDone {
  void operator()(Session* session) const {
    jpeg_destroy_decompress(&session->info);
    delete session;
  }
};
using SessionPtr = std::unique_ptr<Session, SessionDone>;

SessionPtr start(std::span<const std::uint8_t> bytes) {
  SessionPtr session(new Session);
  session->info.err = jpeg_std_error(&session->errors);
  session->errors.error_exit = on_error;
  session->errors.emit_message = on_message;
  session->info.client_data = session.get();
  jpeg_create_decompress(&session->info);
  session->info.mem->max_memory_to_use = max_working_bytes;
  session->progress.progress_monitor = on_progress;
  session->info.progress = &session->progress;
  session->deadline = std::chrono::steady_clock::now() + max_decode_time;
  jpeg_mem_src(&session->info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_save_markers(&session->info, JPEG_APP0 + 1, 0xffff);
  return session;
}

// Whether the header was read; no pixels are set aside yet.
bool read_header(Session& session) {
  if (setjmp(session.leave) != 0) return false;
  return jpeg_read_header(&session.info, TRUE) == JPEG_HEADER_OK;
}

// CMYK files (as Photoshop writes them: inverted) become RGB by hand;
// libjpeg turns every other kind into RGBA itself.
bool is_cmyk(const Session& session) {
  return session.info.jpeg_color_space == JCS_CMYK || session.info.jpeg_color_space == JCS_YCCK;
}

void cmyk_to_rgba(std::uint8_t* row, JDIMENSION width) {
  for (JDIMENSION x = 0; x < width; ++x, row += 4) {
    const unsigned k = row[3];
    row[0] = static_cast<std::uint8_t>(row[0] * k / 255);
    row[1] = static_cast<std::uint8_t>(row[1] * k / 255);
    row[2] = static_cast<std::uint8_t>(row[2] * k / 255);
    row[3] = 255;
  }
}

// Draws the picture into `rgba`, sized for it.
bool read_pixels(Session& session, std::uint8_t* rgba) {
  if (setjmp(session.leave) != 0) return false;
  jpeg_decompress_struct& info = session.info;
  info.out_color_space = is_cmyk(session) ? JCS_CMYK : JCS_EXT_RGBA;
  if (!jpeg_start_decompress(&info)) return false;
  const std::size_t stride = std::size_t{info.output_width} * 4;
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = rgba + info.output_scanline * stride;
    if (jpeg_read_scanlines(&info, &row, 1) != 1) return false;
    if (info.out_color_space == JCS_CMYK) cmyk_to_rgba(row, info.output_width);
  }
  jpeg_finish_decompress(&info);
  return true;
}

int orientation_of(const Session& session) {
  for (jpeg_saved_marker_ptr marker = session.info.marker_list; marker != nullptr; marker = marker->next) {
    if (marker->marker == JPEG_APP0 + 1) {
      const int orientation = exif_orientation({marker->data, marker->data_length});
      if (orientation != 1) return orientation;
    }
  }
  return 1;
}

std::string stop_text(Stop stop) {
  switch (stop) {
    case Stop::TooManyScans:
      return "图片无法解码：渐进式 JPEG 的扫描次数超过 " + std::to_string(max_scans) + " 次";
    case Stop::TooSlow:
      return "图片无法解码：解码超过 " + std::to_string(max_decode_time.count()) + " 秒";
    default:
      return undecodable_text();
  }
}

}  // namespace

Decoded decode_jpeg(std::span<const std::uint8_t> bytes) {
  SessionPtr session = start(bytes);
  if (!read_header(*session)) return fail(session->cut_short ? incomplete_text() : stop_text(session->stop));
  if (auto problem = image_size_problem(session->info.image_width, session->info.image_height)) {
    return fail(*problem);
  }
  const int orientation = orientation_of(*session);  // the markers go with the decoding
  Image image;
  image.width = session->info.image_width;
  image.height = session->info.image_height;
  image.rgba.resize(std::size_t{image.width} * image.height * 4);
  if (!read_pixels(*session, image.rgba.data())) {
    return fail(session->cut_short ? incomplete_text() : stop_text(session->stop));
  }
  if (session->cut_short) return fail(incomplete_text());
  return turned_upright(std::move(image), orientation);
}

}  // namespace corvane::platform::image_codec
