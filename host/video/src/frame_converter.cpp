// Drawn frames turned into the encoder's pixel layout: planes of our own, or indices into
// a palette made with libimagequant.
#include "frame_converter.h"

#include <libimagequant.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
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
// libimagequant's speed (1 best .. 10 fastest) for making the palette and mapping onto it.
constexpr int kQuantizerSpeed = 8;
// Mapping onto the palette: full Floyd-Steinberg dithering.
constexpr float kDithering = 1.0f;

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

// libimagequant's sums over the picture are split among its OpenMP team, in an order that
// follows the team's size: one thread, for the same bytes on every machine. The setting
// holds for parallel regions the calling thread starts.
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
    const auto quality = static_cast<int>(profile_.quality.At(settings_.quality.value_or(profile_.defaultQuality)));
    Check(liq_set_speed(options_.get(), kQuantizerSpeed), "make the palette");
    Check(liq_set_quality(options_.get(), 0, quality), "make the palette");
    histogram_.reset(liq_histogram_create(options_.get()));
    if (!histogram_) Check(LIQ_OUT_OF_MEMORY, "make the palette");
  }
  const ImagePtr image = Colours(frame);
  Check(liq_histogram_add_image(histogram_.get(), options_.get(), image.get()), "make the palette");
}

void FrameConverter::MakePalette() {
  OneQuantizerThread();
  if (!histogram_) Failed("cannot make the palette: no frame came for it");
  liq_result* result = nullptr;
  Check(liq_histogram_quantize(histogram_.get(), options_.get(), &result), "make the palette");
  palette_.reset(result);
  histogram_.reset();
  Check(liq_set_dithering_level(palette_.get(), kDithering), "make the palette");
}

FramePtr FrameConverter::Mapped(const Image& frame) {
  OneQuantizerThread();
  if (!palette_) Failed("a frame came before the palette");
  FramePtr mapped = NewFrame();
  mapped->format = AV_PIX_FMT_PAL8;
  mapped->width = frame.Width();
  mapped->height = frame.Height();
  if (av_frame_get_buffer(mapped.get(), 0) < 0) throw std::bad_alloc();
  rows_.resize(static_cast<std::size_t>(frame.Height()));
  for (int y = 0; y < frame.Height(); ++y) {
    rows_[static_cast<std::size_t>(y)] = mapped->data[0] + static_cast<std::ptrdiff_t>(y) * mapped->linesize[0];
  }
  const ImagePtr image = Colours(frame);
  Check(liq_write_remapped_image_rows(palette_.get(), image.get(), rows_.data()), "map a frame onto the palette");
  // The palette as the encoder takes it: opaque 0xAARRGGBB. Entries beyond it stay 0,
  // transparent and unused, which the GIF encoder takes for pixels that did not change.
  const liq_palette* palette = liq_get_palette(palette_.get());
  auto* colours = reinterpret_cast<std::uint32_t*>(mapped->data[1]);
  std::fill_n(colours, 256, 0u);
  for (unsigned i = 0; i < palette->count; ++i) {
    const liq_color& c = palette->entries[i];
    colours[i] = 0xFF000000u | std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b;
  }
  return mapped;
}

// ---- Frames ---------------------------------------------------------------------------------

void FrameConverter::Convert(const Image& frame, int index, const Emit& emit) {
  switch (profile_.pixels) {
    case PixelLayout::kDrawn: {
      FramePtr copy = OpaqueCopy(frame);
      copy->pts = index;
      emit(std::move(copy));
      return;
    }
    case PixelLayout::kPalette: {
      FramePtr mapped = Mapped(frame);
      mapped->pts = index;
      emit(std::move(mapped));
      return;
    }
    case PixelLayout::kYuv420p:
      break;
  }
  FramePtr converted = NewFrame();
  converted->format = AV_PIX_FMT_YUV420P;
  converted->width = settings_.width;
  converted->height = settings_.height;
  if (av_frame_get_buffer(converted.get(), 0) < 0) throw std::bad_alloc();
  ToYuv420(frame.Data(), frame.Width(), frame.Height(), *converted);
  converted->pts = index;
  emit(std::move(converted));
}

// Every frame is handed over as it is converted: nothing is held back.
void FrameConverter::EndConversion(const Emit& /*emit*/) {}

}  // namespace montage::detail
