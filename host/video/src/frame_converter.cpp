// Drawn frames turned into the encoder's pixel layout: planes of our own, or indices into
// a palette made with libimagequant.
#include "frame_converter.h"

#include <libimagequant.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "ffmpeg_headers.h"
#include "montage/error.h"
#include "yuv420.h"

namespace montage::detail {

namespace {

// Drawn frames: Cairo's ARGB32 in native byte order (BGRA in memory on little-endian).
constexpr AVPixelFormat kDrawnFormat = AV_PIX_FMT_RGB32;
// Frames that make the palette of a clip, spread over it.
constexpr int kPaletteFrames = 32;
// libimagequant's speed (1 best .. 10 fastest) for making the palette.
constexpr int kQuantizerSpeed = 8;

// Mapping onto the palette: ordered dithering, an 8x8 Bayer matrix of offsets of less than
// kDitherAmplitude added to each channel before the nearest colour is looked up. Ordered
// dithering stays still from frame to frame: a pixel that did not change keeps its index,
// and the GIF encoder writes only the rectangle that changed, leaving out pixels equal to
// the frame before. Error diffusion crawls: libimagequant's own remapping (Floyd-Steinberg)
// made the video benchmark's 480x270 GIF six times larger and was twenty times slower.
// Offsets of a few levels keep the file small and the picture close to the drawn one
// (structural similarity) while still dithering across smooth gradients.
constexpr int kDitherAmplitude = 3;
// libimagequant's palette colours come back from its arithmetic in floating point up to a
// level or so off the colours it was given: each is moved onto the nearest colour the
// sample showed within kSnap levels a channel, so that flat colours come back exactly.
constexpr int kSnap = 2;
// The nearest colours are looked up by the top kLookupBits of each channel, each cell of
// the table filled the first time a pixel falls into it.
constexpr int kLookupBits = 7;
constexpr std::uint16_t kNotLookedUp = 0xFFFF;

// The rank (0..63) of position x, y (each 0..7) in the 8x8 Bayer matrix: the bits of
// x ^ y and y interleaved, in reverse order.
constexpr int BayerRank(int x, int y) {
  const int a = x ^ y;
  int rank = 0;
  for (int bit = 0; bit < 3; ++bit) rank = rank << 2 | ((a >> bit) & 1) << 1 | ((y >> bit) & 1);
  return rank;
}

// The offsets of the matrix, row by row: strictly between -kDitherAmplitude and
// kDitherAmplitude, centred on 0 (-2 .. 2 for 3).
constexpr std::array<int, 64> kDitherOffsets = [] {
  std::array<int, 64> offsets{};
  for (int i = 0; i < 64; ++i)
    offsets[static_cast<std::size_t>(i)] = (2 * BayerRank(i % 8, i / 8) + 1 - 64) * kDitherAmplitude / 64;
  return offsets;
}();

// The frame as an AVFrame in the drawn format, made opaque: premultiplied pixels are the
// colours over black, which the other layouts show for any transparency too.
FramePtr OpaqueCopy(const Image& image) {
  FramePtr frame = NewFrame();
  frame->format = kDrawnFormat;
  frame->width = image.Width();
  frame->height = image.Height();
  if (av_frame_get_buffer(frame.get(), 0) < 0) throw std::bad_alloc();
  const auto width = static_cast<std::size_t>(image.Width());
  for (int y = 0; y < image.Height(); ++y) {
    const std::uint32_t* in = image.Data() + static_cast<std::size_t>(y) * width;
    auto* out = reinterpret_cast<std::uint32_t*>(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0]);
    for (std::size_t x = 0; x < width; ++x) out[x] = in[x] | 0xFF000000u;
  }
  return frame;
}

// libimagequant's errors in words.
const char* LiqErrorText(int code) {
  switch (code) {
    case LIQ_QUALITY_TOO_LOW:
      return "the quality asked for cannot be reached";
    case LIQ_VALUE_OUT_OF_RANGE:
      return "a value is out of range";
    case LIQ_OUT_OF_MEMORY:
      return "out of memory";
    case LIQ_ABORTED:
      return "aborted";
    case LIQ_BITMAP_NOT_AVAILABLE:
      return "the picture is not available";
    case LIQ_BUFFER_TOO_SMALL:
      return "the buffer is too small";
    case LIQ_INVALID_POINTER:
      return "an invalid pointer";
    case LIQ_UNSUPPORTED:
      return "unsupported";
    default:
      return "unknown error";
  }
}

// libimagequant would spread its loops over an OpenMP team of one thread a core, which
// competes with the drawing and encoding threads (its idle threads spin a while before
// they sleep) and could split its sums in an order that follows the team's size. One
// thread: the same palette on every machine. The setting holds for parallel regions the
// calling thread starts.
void OneQuantizerThread() { omp_set_num_threads(1); }

}  // namespace

void FrameConverter::LiqRelease::operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
void FrameConverter::LiqRelease::operator()(liq_histogram* histogram) const { liq_histogram_destroy(histogram); }
void FrameConverter::LiqRelease::operator()(liq_result* result) const { liq_result_destroy(result); }
void FrameConverter::LiqRelease::operator()(liq_image* image) const { liq_image_destroy(image); }

FrameConverter::FrameConverter(const std::filesystem::path& file, const VideoSettings& settings)
    : file_(file), settings_(settings), profile_(ProfileOf(settings.format)) {}

void FrameConverter::Failed(const std::string& reason, ErrorKind kind) const {
  throw HostError(kind, "cannot write " + file_.string() + ": " + reason, {.file = file_});
}

void FrameConverter::Check(int code, const char* doing) const {
  if (code == LIQ_OK) return;
  Failed(std::string("cannot ") + doing + ": " + LiqErrorText(code),
         code == LIQ_OUT_OF_MEMORY ? ErrorKind::kOutOfMemory : ErrorKind::kCannotWrite);
}

// ---- The palette ----------------------------------------------------------------------------

std::vector<int> FrameConverter::PaletteSample() const {
  if (profile_.pixels != PixelLayout::kPalette) return {};
  const int count = std::min(kPaletteFrames, settings_.frameCount);
  std::vector<int> sample;
  for (int i = 0; i < count; ++i) {
    sample.push_back(
        count == 1 ? 0 : static_cast<int>(static_cast<std::int64_t>(i) * (settings_.frameCount - 1) / (count - 1)));
  }
  return sample;
}

FrameConverter::ImagePtr FrameConverter::Colours(const Image& frame) {
  rgba_.resize(static_cast<std::size_t>(frame.Width()) * static_cast<std::size_t>(frame.Height()));
  const std::uint32_t* in = frame.Data();
  auto* out = reinterpret_cast<unsigned char*>(rgba_.data());
  for (std::size_t i = 0; i < rgba_.size(); ++i, out += 4) {
    const std::uint32_t pixel = in[i];
    const std::uint32_t rgb = pixel & 0xFFFFFFu;
    sampled_[rgb / 64] |= std::uint64_t{1} << (rgb % 64);
    out[0] = static_cast<unsigned char>(pixel >> 16);
    out[1] = static_cast<unsigned char>(pixel >> 8);
    out[2] = static_cast<unsigned char>(pixel);
    out[3] = 0xFF;
  }
  ImagePtr image(liq_image_create_rgba(options_.get(), rgba_.data(), frame.Width(), frame.Height(), 0));
  if (!image) Check(LIQ_OUT_OF_MEMORY, "read a frame's colours");
  return image;
}

void FrameConverter::AddPaletteSample(const Image& frame) {
  OneQuantizerThread();
  if (!options_) {
    options_.reset(liq_attr_create());
    if (!options_) Check(LIQ_OUT_OF_MEMORY, "make the palette");
    const auto colours = static_cast<int>(profile_.quality.At(settings_.quality.value_or(profile_.defaultQuality)));
    Check(liq_set_speed(options_.get(), kQuantizerSpeed), "make the palette");
    Check(liq_set_max_colors(options_.get(), colours), "make the palette");
    histogram_.reset(liq_histogram_create(options_.get()));
    if (!histogram_) Check(LIQ_OUT_OF_MEMORY, "make the palette");
    sampled_.assign((std::size_t{1} << 24) / 64, 0);
  }
  const ImagePtr image = Colours(frame);
  Check(liq_histogram_add_image(histogram_.get(), options_.get(), image.get()), "make the palette");
}

void FrameConverter::MakePalette() {
  OneQuantizerThread();
  if (!histogram_) Failed("cannot make the palette: no frame came for it");
  liq_result* made = nullptr;
  Check(liq_histogram_quantize(histogram_.get(), options_.get(), &made), "make the palette");
  const std::unique_ptr<liq_result, LiqRelease> result(made);
  histogram_.reset();
  options_.reset();
  // The encoder's palette: opaque 0xAARRGGBB. Entries beyond it stay 0, transparent and
  // unused, which the GIF encoder takes for pixels equal to the frame before.
  const liq_palette* palette = liq_get_palette(result.get());
  colours_.fill(0);
  colourCount_ = static_cast<int>(palette->count);
  for (int i = 0; i < colourCount_; ++i) {
    const liq_color& c = palette->entries[i];
    colours_[static_cast<std::size_t>(i)] = 0xFF000000u | SampledNear(c.r, c.g, c.b);
  }
  sampled_ = {};
  nearest_.assign(std::size_t{1} << (3 * kLookupBits), kNotLookedUp);
}

std::uint32_t FrameConverter::SampledNear(int r, int g, int b) const {
  auto sampled = [&](int red, int green, int blue) {
    const auto rgb = static_cast<std::uint32_t>(red << 16 | green << 8 | blue);
    return (sampled_[rgb / 64] >> (rgb % 64) & 1) != 0;
  };
  int best[3] = {r, g, b};
  int bestDistance = sampled(r, g, b) ? 0 : std::numeric_limits<int>::max();
  for (int dr = -kSnap; dr <= kSnap && bestDistance > 0; ++dr) {
    for (int dg = -kSnap; dg <= kSnap; ++dg) {
      for (int db = -kSnap; db <= kSnap; ++db) {
        const int red = r + dr;
        const int green = g + dg;
        const int blue = b + db;
        const int distance = dr * dr + dg * dg + db * db;
        if (std::min({red, green, blue}) < 0 || std::max({red, green, blue}) > 255 || distance >= bestDistance)
          continue;
        if (!sampled(red, green, blue)) continue;
        best[0] = red;
        best[1] = green;
        best[2] = blue;
        bestDistance = distance;
      }
    }
  }
  return static_cast<std::uint32_t>(best[0] << 16 | best[1] << 8 | best[2]);
}

std::uint8_t FrameConverter::Nearest(std::uint32_t cell) {
  std::uint16_t& known = nearest_[cell];
  if (known != kNotLookedUp) return static_cast<std::uint8_t>(known);
  // The colour at the middle of the cell, so that the answer depends on the cell alone.
  constexpr int kShift = 8 - kLookupBits;
  constexpr std::uint32_t kMask = (1u << kLookupBits) - 1;
  const int middle = 1 << (kShift - 1);
  const int r = static_cast<int>(cell >> (2 * kLookupBits) & kMask) << kShift | middle;
  const int g = static_cast<int>(cell >> kLookupBits & kMask) << kShift | middle;
  const int b = static_cast<int>(cell & kMask) << kShift | middle;
  // Every distance first, then the first colour at the least: two loops the compiler
  // turns into vector instructions.
  std::array<int, 256> distances{};
  int least = std::numeric_limits<int>::max();
  for (int i = 0; i < colourCount_; ++i) {
    const std::uint32_t c = colours_[static_cast<std::size_t>(i)];
    const int dr = r - static_cast<int>(c >> 16 & 0xFF);
    const int dg = g - static_cast<int>(c >> 8 & 0xFF);
    const int db = b - static_cast<int>(c & 0xFF);
    distances[static_cast<std::size_t>(i)] = dr * dr + dg * dg + db * db;
    least = std::min(least, distances[static_cast<std::size_t>(i)]);
  }
  int best = 0;
  while (distances[static_cast<std::size_t>(best)] != least) ++best;
  known = static_cast<std::uint16_t>(best);
  return static_cast<std::uint8_t>(best);
}

FramePtr FrameConverter::Mapped(const Image& frame) {
  if (colourCount_ == 0) Failed("a frame came before the palette");
  FramePtr mapped = NewFrame();
  mapped->format = AV_PIX_FMT_PAL8;
  mapped->width = frame.Width();
  mapped->height = frame.Height();
  if (av_frame_get_buffer(mapped.get(), 0) < 0) throw std::bad_alloc();
  std::memcpy(mapped->data[1], colours_.data(), sizeof colours_);
  constexpr int kShift = 8 - kLookupBits;
  const auto width = static_cast<std::size_t>(frame.Width());
  const std::size_t pixels = width * static_cast<std::size_t>(frame.Height());
  // The mapping is a function of a pixel's colour and place alone: the pixels at the ends
  // of a row that equal the frame before keep its indices, and only those between are
  // looked up (most of a frame, in an animation, is what it was).
  const bool follows = lastFrame_.size() == pixels;
  if (!follows) {
    lastFrame_.assign(pixels, 0);
    lastIndices_.assign(pixels, 0);
  }
  for (int y = 0; y < frame.Height(); ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * width;
    const std::uint32_t* in = frame.Data() + row;
    std::uint32_t* before = lastFrame_.data() + row;
    std::uint8_t* beforeIndices = lastIndices_.data() + row;
    std::uint8_t* out = mapped->data[0] + static_cast<std::ptrdiff_t>(y) * mapped->linesize[0];
    std::size_t first = 0;
    std::size_t end = width;
    if (follows) {
      while (first < end && in[first] == before[first]) ++first;
      while (end > first && in[end - 1] == before[end - 1]) --end;
    }
    const int* offsets = &kDitherOffsets[static_cast<std::size_t>(y % 8) * 8];
    for (std::size_t x = first; x < end; ++x) {
      const std::uint32_t pixel = in[x];
      const int offset = offsets[x % 8];
      auto channel = [&](int shift) {
        return static_cast<std::uint32_t>(std::clamp(static_cast<int>(pixel >> shift & 0xFF) + offset, 0, 255)) >>
               kShift;
      };
      beforeIndices[x] = Nearest(channel(16) << (2 * kLookupBits) | channel(8) << kLookupBits | channel(0));
    }
    std::copy(in + first, in + end, before + first);
    std::memcpy(out, beforeIndices, width);
  }
  return mapped;
}

// ---- Frames ---------------------------------------------------------------------------------

FramePtr FrameConverter::Convert(const Image& frame, int index) {
  FramePtr converted;
  switch (profile_.pixels) {
    case PixelLayout::kDrawn:
      converted = OpaqueCopy(frame);
      break;
    case PixelLayout::kPalette:
      converted = Mapped(frame);
      break;
    case PixelLayout::kYuv420p:
      converted = NewFrame();
      converted->format = AV_PIX_FMT_YUV420P;
      converted->width = settings_.width;
      converted->height = settings_.height;
      if (av_frame_get_buffer(converted.get(), 0) < 0) throw std::bad_alloc();
      ToYuv420(frame.Data(), frame.Width(), frame.Height(), *converted);
      break;
  }
  converted->pts = index;
  return converted;
}

}  // namespace montage::detail
