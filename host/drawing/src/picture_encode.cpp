// Pictures encoded: JPEG through libjpeg, in memory, for frames that are sent rather than
// written to files; PNG through libpng, into files or memory (png_writer.h).
#include <png.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "jpeg_errors.h"
#include "montage/pictures.h"
#include "png_writer.h"

namespace montage {

namespace {

// ---- JPEG ---------------------------------------------------------------------------------

using pictures::JpegErrors;
using pictures::JpegFail;

void JpegIgnore(j_common_ptr /*info*/, int /*level*/) {}

// libjpeg-turbo reads the native ARGB words of a little-endian machine as B, G, R, X
// bytes directly; elsewhere each row is converted to RGB first.
#if defined(JCS_EXTENSIONS)
constexpr bool kDirectRows = std::endian::native == std::endian::little;
constexpr J_COLOR_SPACE kDirectSpace = JCS_EXT_BGRX;
#else
constexpr bool kDirectRows = false;
constexpr J_COLOR_SPACE kDirectSpace = JCS_RGB;
#endif

// The encode itself, behind its own setjmp: every object that lives across the jump
// (the row buffer, the output buffer) is created by the caller, so the jump skips no
// destructor. Returns false when libjpeg failed, with the message in `errors`.
bool CompressPhase(jpeg_compress_struct& info, JpegErrors& errors, const Image& picture, int quality,
                   std::vector<unsigned char>& row, unsigned char** buffer, unsigned long* size) {
  if (setjmp(errors.jump) != 0) return false;
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, buffer, size);
  info.image_width = static_cast<JDIMENSION>(picture.Width());
  info.image_height = static_cast<JDIMENSION>(picture.Height());
  info.input_components = kDirectRows ? 4 : 3;
  info.in_color_space = kDirectRows ? kDirectSpace : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  const auto width = static_cast<std::size_t>(picture.Width());
  while (info.next_scanline < info.image_height) {
    const std::uint32_t* pixels = picture.Data() + static_cast<std::size_t>(info.next_scanline) * width;
    JSAMPROW rows[1];
    if (kDirectRows) {
      // libjpeg reads the rows only; its interface has no const.
      rows[0] = const_cast<JSAMPROW>(reinterpret_cast<const JSAMPLE*>(pixels));
    } else {
      // Premultiplied channels are the colour over black already.
      for (std::size_t x = 0; x < width; ++x) {
        row[3 * x] = static_cast<unsigned char>(pixels[x] >> 16);
        row[3 * x + 1] = static_cast<unsigned char>(pixels[x] >> 8);
        row[3 * x + 2] = static_cast<unsigned char>(pixels[x]);
      }
      rows[0] = row.data();
    }
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  return true;
}

}  // namespace

// ---- PNG ----------------------------------------------------------------------------------

namespace pictures {

namespace {

struct PngState {
  const PngSink* write = nullptr;
  std::exception_ptr writeError;  // what the sink threw
  char error[256] = {};           // what libpng said
};

void PngError(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(state->error, sizeof state->error, "%s", message);
  png_longjmp(png, 1);
}

void PngWarning(png_structp /*png*/, png_const_charp /*message*/) {}

void PngWrite(png_structp png, png_bytep data, std::size_t length) {
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  try {
    (*state->write)(data, length);
  } catch (...) {
    state->writeError = std::current_exception();
    png_error(png, "the bytes could not be written");
  }
}

void PngFlush(png_structp /*png*/) {}

bool Opaque(const Image& picture) {
  const std::uint32_t* pixel = picture.Data();
  const std::size_t count = static_cast<std::size_t>(picture.Width()) * static_cast<std::size_t>(picture.Height());
  return std::all_of(pixel, pixel + count, [](std::uint32_t p) { return (p >> 24) == 0xFFu; });
}

// One row of premultiplied ARGB words as RGB bytes (opaque) or RGBA bytes, not
// premultiplied.
void UnpremultiplyRow(const std::uint32_t* in, std::size_t width, bool alpha, unsigned char* out) {
  for (std::size_t x = 0; x < width; ++x) {
    const std::uint32_t pixel = in[x];
    const std::uint32_t a = pixel >> 24;
    auto channel = [&](int shift) -> unsigned char {
      const std::uint32_t value = (pixel >> shift) & 0xFFu;
      if (a == 255) return static_cast<unsigned char>(value);
      if (a == 0) return 0;
      const std::uint32_t straight = (value * 255 + a / 2) / a;
      return static_cast<unsigned char>(straight > 255 ? 255 : straight);
    };
    *out++ = channel(16);
    *out++ = channel(8);
    *out++ = channel(0);
    if (alpha) *out++ = static_cast<unsigned char>(a);
  }
}

bool WritePhase(png_structp png, png_infop info, const Image& picture, PngCompression compression, bool alpha,
                std::vector<unsigned char>& row) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.Width()), static_cast<png_uint_32>(picture.Height()), 8,
               alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (compression == PngCompression::kFast) png_set_compression_level(png, 3);
  png_write_info(png, info);
  const auto width = static_cast<std::size_t>(picture.Width());
  for (int y = 0; y < picture.Height(); ++y) {
    UnpremultiplyRow(picture.Data() + static_cast<std::size_t>(y) * width, width, alpha, row.data());
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  return true;
}

}  // namespace

void WritePng(const Image& picture, PngCompression compression, const PngSink& write) {
  if (picture.Width() < 1 || picture.Height() < 1) {
    throw HostError(ErrorKind::kBadValue, "cannot encode PNG: the picture is empty");
  }
  PngState state;
  state.write = &write;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, PngError, PngWarning);
  if (png == nullptr) throw std::bad_alloc();
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    throw std::bad_alloc();
  }
  png_set_write_fn(png, &state, PngWrite, PngFlush);
  const bool alpha = !Opaque(picture);
  std::vector<unsigned char> row(static_cast<std::size_t>(picture.Width()) * (alpha ? 4 : 3));
  const bool done = WritePhase(png, info, picture, compression, alpha, row);
  png_destroy_write_struct(&png, &info);
  if (state.writeError) std::rethrow_exception(state.writeError);
  if (!done) throw HostError(ErrorKind::kCannotWrite, std::string("cannot encode PNG: ") + state.error);
}

}  // namespace pictures

std::string EncodeJpeg(const Image& picture, int quality) {
  if (quality < 1 || quality > 100) {
    throw HostError(ErrorKind::kBadValue, "JPEG quality must be 1 to 100, not " + std::to_string(quality),
                    {.field = "quality"});
  }
  if (picture.Width() < 1 || picture.Height() < 1)
    throw HostError(ErrorKind::kBadValue, "cannot encode JPEG: the picture is empty");
  const auto errors = std::make_unique<JpegErrors>();  // on the heap: libjpeg keeps its address
  errors->message[0] = '\0';
  jpeg_compress_struct info{};
  info.err = jpeg_std_error(&errors->manager);
  errors->manager.error_exit = JpegFail;
  errors->manager.emit_message = JpegIgnore;
  std::vector<unsigned char> row(kDirectRows ? 0 : static_cast<std::size_t>(picture.Width()) * 3);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool done = CompressPhase(info, *errors, picture, quality, row, &buffer, &size);
  jpeg_destroy_compress(&info);
  // jpeg_mem_dest's buffer is libjpeg's, allocated with malloc.
  const std::unique_ptr<unsigned char, decltype(&std::free)> owned(buffer, &std::free);
  if (!done) {
    throw HostError(errors->outOfMemory ? ErrorKind::kOutOfMemory : ErrorKind::kCannotWrite,
                    std::string("cannot encode JPEG: ") + errors->message);
  }
  return std::string(reinterpret_cast<const char*>(buffer), size);
}

std::string EncodePng(const Image& picture) {
  std::string out;
  pictures::WritePng(picture, pictures::PngCompression::kFast, [&](const unsigned char* data, std::size_t size) {
    out.append(reinterpret_cast<const char*>(data), size);
  });
  return out;
}

}  // namespace montage
