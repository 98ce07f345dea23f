// PNG pictures through libpng: the header checked before the image data is touched, then
// every colour type expanded to 8-bit RGBA and premultiplied.
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "picture_formats.h"

namespace montage::pictures {

namespace {

// What libpng reported: it calls PngError for a fatal error, which jumps back to the
// setjmp of the phase that was running (see the phases below).
struct PngState {
  std::FILE* stream = nullptr;
  bool readFailed = false;   // the error is the system's, not the content's
  bool outOfMemory = false;  // an allocation of libpng's failed
  char error[256] = {};
  char warning[256] = {};
};

void PngError(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(state->error, sizeof state->error, "%s", message);
  png_longjmp(png, 1);
}

// Warnings are kept (the last one explains an error that follows, such as the zero width
// behind "Invalid IHDR data") and never printed.
void PngWarning(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(state->warning, sizeof state->warning, "%s", message);
}

// libpng's allocator: malloc, noting a failure, which libpng then reports as an error like
// any other.
png_voidp PngAllocate(png_structp png, png_alloc_size_t size) {
  void* memory = std::malloc(size);
  if (memory == nullptr) static_cast<PngState*>(png_get_mem_ptr(png))->outOfMemory = true;
  return memory;
}

void PngFree(png_structp, png_voidp memory) { std::free(memory); }

void PngRead(png_structp png, png_bytep data, std::size_t length) {
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  if (std::fread(data, 1, length, state->stream) == length) return;
  if (std::ferror(state->stream) != 0) {
    state->readFailed = true;
    png_error(png, std::strerror(errno));
  }
  png_error(png, "the file ends early (cut short)");
}

// The phases of a decode, each behind its own setjmp: every object that lives across the
// jump is created by the caller before the phase starts, so the jump skips no destructor.
// Each returns false when libpng failed.
bool ReadHeaderPhase(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_read_info(png, info);
  return true;
}

bool ExpandPhase(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_expand(png);    // palette to RGB, grey under 8 bits to 8, tRNS to an alpha channel
  png_set_scale_16(png);  // 16 bits to 8, rounded
  png_set_gray_to_rgb(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);  // opaque alpha where there is none
  (void)png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return true;
}

bool ReadRowPhase(png_structp png, png_bytep row) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_read_row(png, row, nullptr);
  return true;
}

bool ReadEndPhase(png_structp png) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_read_end(png, nullptr);
  return true;
}

// An RGBA pixel of libpng premultiplied into the picture's ARGB.
std::uint32_t Premultiplied(const unsigned char* rgba) {
  const std::uint32_t a = rgba[3];
  auto premultiplied = [a](std::uint32_t value) { return (value * a + 127) / 255; };
  return (a << 24) | (premultiplied(rgba[0]) << 16) | (premultiplied(rgba[1]) << 8) | premultiplied(rgba[2]);
}

// A picture shrunk by a whole factor as its rows arrive, top to bottom: each pixel the
// rounded mean of a factor x factor block of premultiplied pixels (smaller at the right
// and bottom edges). Holds the shrunk picture and one row of sums.
class Shrinker {
 public:
  Shrinker(int width, int height, int factor)
      : width_(width),
        height_(height),
        factor_(std::max(factor, 1)),
        image_((width + factor_ - 1) / factor_, (height + factor_ - 1) / factor_),
        sums_(static_cast<std::size_t>(image_.Width()) * 4) {}

  // Adds the next row of `width` premultiplied pixels.
  void Add(const std::uint32_t* row) {
    for (int x = 0; x < width_; ++x) {
      std::uint32_t* sum = &sums_[static_cast<std::size_t>(x / factor_) * 4];
      for (int c = 0; c < 4; ++c) sum[c] += (row[x] >> (8 * c)) & 0xffu;
    }
    if (++rows_ % factor_ != 0 && rows_ != height_) return;
    const int oy = (rows_ - 1) / factor_;
    const int blockRows = rows_ - oy * factor_;
    std::uint32_t* target = image_.Data() + static_cast<std::size_t>(oy) * static_cast<std::size_t>(image_.Width());
    for (int ox = 0; ox < image_.Width(); ++ox) {
      const auto count = static_cast<std::uint32_t>(blockRows * std::min(factor_, width_ - ox * factor_));
      std::uint32_t pixel = 0;
      for (int c = 0; c < 4; ++c)
        pixel |= ((sums_[static_cast<std::size_t>(ox) * 4 + c] + count / 2) / count) << (8 * c);
      target[ox] = pixel;
    }
    std::ranges::fill(sums_, 0);
  }

  // The shrunk picture, once every row was added.
  Image Take() { return std::move(image_); }

 private:
  int width_;
  int height_;
  int factor_;
  Image image_;
  std::vector<std::uint32_t> sums_;
  int rows_ = 0;
};

bool ReadRowsPhase(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_read_image(png, rows);
  png_read_end(png, nullptr);  // through IEND: a file cut after its image data is cut short
  return true;
}

class PngDecoder {
 public:
  explicit PngDecoder(const PictureFile& file) : file_(file) {
    state_.stream = file.Stream();
    png_ =
        png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &state_, PngError, PngWarning, &state_, PngAllocate, PngFree);
    if (png_ == nullptr) throw std::bad_alloc();
    info_ = png_create_info_struct(png_);
    if (info_ == nullptr) {
      png_destroy_read_struct(&png_, nullptr, nullptr);
      throw std::bad_alloc();
    }
    png_set_read_fn(png_, &state_, PngRead);
    // The size limits are this library's (PictureFile::CheckSize), with its own message.
    png_set_user_limits(png_, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  }
  PngDecoder(const PngDecoder&) = delete;
  PngDecoder& operator=(const PngDecoder&) = delete;
  ~PngDecoder() { png_destroy_read_struct(&png_, &info_, nullptr); }

  // Reads everything before the image data and checks the size it declares.
  PictureInfo Header() {
    if (!ReadHeaderPhase(png_, info_)) Fail();
    const png_uint_32 width = png_get_image_width(png_, info_);
    const png_uint_32 height = png_get_image_height(png_, info_);
    file_.CheckSize(width, height);
    PictureInfo picture;
    picture.format = "PNG";
    const ExifFacts exif = Exif();
    picture.orientation = exif.orientation;
    picture.takenTime = exif.takenTime;
    const bool swap = SwapsSides(picture.orientation);
    picture.width = static_cast<int>(swap ? height : width);
    picture.height = static_cast<int>(swap ? width : height);
    return picture;
  }

  // The picture as stored (not turned upright), shrunk by `factor`; Header first.
  Image Pixels(int factor) {
    if (!ExpandPhase(png_, info_)) Fail();
    const auto width = static_cast<int>(png_get_image_width(png_, info_));
    const auto height = static_cast<int>(png_get_image_height(png_, info_));
    if (png_get_rowbytes(png_, info_) != static_cast<std::size_t>(width) * 4 || png_get_bit_depth(png_, info_) != 8) {
      file_.CannotDecode("unexpected pixel layout after expanding to RGBA");
    }
    // Interlaced rows arrive in passes over the whole picture: it is decoded whole.
    const bool interlaced = png_get_interlace_type(png_, info_) != PNG_INTERLACE_NONE;
    if (interlaced || factor <= 1) {
      Image whole = Whole(width, height);
      if (factor <= 1) return whole;
      Shrinker shrinker(width, height, factor);
      for (int y = 0; y < height; ++y) {
        shrinker.Add(whole.Data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width));
      }
      return shrinker.Take();
    }
    Shrinker shrinker(width, height, factor);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(width) * 4);
    std::vector<std::uint32_t> row(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
      if (!ReadRowPhase(png_, bytes.data())) Fail();
      for (int x = 0; x < width; ++x)
        row[static_cast<std::size_t>(x)] = Premultiplied(&bytes[static_cast<std::size_t>(x) * 4]);
      shrinker.Add(row.data());
    }
    // Through IEND: a file cut after its image data is cut short.
    if (!ReadEndPhase(png_)) Fail();
    return shrinker.Take();
  }

 private:
  // The whole picture at once (libpng combines the passes of an interlaced file).
  Image Whole(int width, int height) {
    // libpng writes RGBA bytes straight into the picture's pixels, which are converted
    // in place afterwards: a 32-bit pixel has room for the four bytes.
    Image image(width, height);
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
      rows[static_cast<std::size_t>(y)] =
          reinterpret_cast<png_bytep>(image.Data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width));
    }
    if (!ReadRowsPhase(png_, rows.data())) Fail();
    auto* bytes = reinterpret_cast<const unsigned char*>(image.Data());
    std::uint32_t* pixel = image.Data();
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (std::size_t i = 0; i < count; ++i, bytes += 4) pixel[i] = Premultiplied(bytes);
    return image;
  }

  // What an eXIf chunk before the image data says; defaults without one.
  [[nodiscard]] ExifFacts Exif() const {
    png_uint_32 length = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(png_, info_, &length, &exif) == 0 || exif == nullptr || length == 0) return {};
    // The chunk holds the TIFF structure alone; libexif reads it after a JPEG's header.
    static constexpr unsigned char kHeader[] = {'E', 'x', 'i', 'f', 0, 0};
    std::vector<unsigned char> block(std::begin(kHeader), std::end(kHeader));
    block.insert(block.end(), exif, exif + length);
    return ReadExif(block.data(), block.size());
  }

  [[noreturn]] void Fail() const {
    std::string reason = state_.error;
    if (state_.readFailed) file_.CannotRead(reason);
    if (state_.outOfMemory) file_.OutOfMemory(reason);
    if (state_.warning[0] != '\0' && reason.find(state_.warning) == std::string::npos) {
      reason += std::string(" (") + state_.warning + ")";
    }
    file_.CannotDecode(reason);
  }

  const PictureFile& file_;
  PngState state_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

}  // namespace

PictureInfo ReadPngInfo(const PictureFile& file) { return PngDecoder(file).Header(); }

Image ReadPng(const PictureFile& file, int minWidth, int minHeight) {
  PngDecoder decoder(file);
  const PictureInfo header = decoder.Header();
  // The largest whole factor that keeps the upright picture at least as large as asked.
  int factor = 1;
  if (minWidth > 0 && minHeight > 0) {
    factor = std::max(1, std::min(header.width / minWidth, header.height / minHeight));
  }
  return TurnUpright(decoder.Pixels(factor), header.orientation);
}

}  // namespace montage::pictures
