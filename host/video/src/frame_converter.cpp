// Drawn frames turned into the encoder's pixel layout: planes of our own, or a palette graph.
#include "frame_converter.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>

#include "ffmpeg_headers.h"
#include "montage/error.h"

namespace montage::detail {

namespace {

// Drawn frames: Cairo's ARGB32 in native byte order (BGRA in memory on little-endian).
constexpr AVPixelFormat kDrawnFormat = AV_PIX_FMT_RGB32;
// ---- BT.709 studio-range yuv420p ------------------------------------------------------------
//
// Each pixel's luma from its own colour; each chroma sample from the mean colour of the
// 2x2 block it stands for (centre siting, which the encoder writes into the stream).
// A box of exactly the block keeps a hard edge between two colours sharp: only the one
// row or column of blocks the edge crosses mixes the two, where a longer filter (swscale's
// bilinear 2-to-1) spreads the mix over the samples either side and decoders draw it as a
// fringe two pixels wide. Integer arithmetic in 16-bit fixed point, rounded to nearest,
// every value exact for every input colour (coefficients below); grey stays at 128.

constexpr double kRed = 0.2126;  // BT.709 luma weights
constexpr double kBlue = 0.0722;
constexpr double kGreen = 1 - kRed - kBlue;
constexpr int kFixedBits = 16;
constexpr int Fixed(double value) { return static_cast<int>(value * (1 << kFixedBits) + (value < 0 ? -0.5 : 0.5)); }
// Luma 16..235 from full-range 0..255 colours.
constexpr double kLumaScale = 219.0 / 255.0;
constexpr int kLumaRed = Fixed(kLumaScale * kRed);
constexpr int kLumaGreen = Fixed(kLumaScale * kGreen);
constexpr int kLumaBlue = Fixed(kLumaScale * kBlue);
// Chroma 16..240; the middle weight is whatever makes the three sum to zero, so that any
// grey has chroma 128 exactly.
constexpr double kChromaScale = 224.0 / 255.0;
constexpr int kBlueRed = Fixed(-kChromaScale * kRed / (2 * (1 - kBlue)));
constexpr int kBlueBlue = Fixed(kChromaScale / 2);
constexpr int kBlueGreen = -kBlueRed - kBlueBlue;
constexpr int kRedRed = Fixed(kChromaScale / 2);
constexpr int kRedBlue = Fixed(-kChromaScale * kBlue / (2 * (1 - kRed)));
constexpr int kRedGreen = -kRedRed - kRedBlue;
// The middle weights come out within a step of their own rounding.
constexpr bool Near(int value, double exact) { return value - Fixed(exact) <= 1 && Fixed(exact) - value <= 1; }
static_assert(Near(kBlueGreen, -kChromaScale* kGreen / (2 * (1 - kBlue))) &&
              Near(kRedGreen, -kChromaScale* kGreen / (2 * (1 - kRed))));

// Drawn pixels are 0xAARRGGBB words.
constexpr int Red(std::uint32_t pixel) { return static_cast<int>((pixel >> 16) & 0xFF); }
constexpr int Green(std::uint32_t pixel) { return static_cast<int>((pixel >> 8) & 0xFF); }
constexpr int Blue(std::uint32_t pixel) { return static_cast<int>(pixel & 0xFF); }

constexpr std::uint8_t Luma(std::uint32_t pixel) {
  return static_cast<std::uint8_t>((kLumaRed * Red(pixel) + kLumaGreen * Green(pixel) + kLumaBlue * Blue(pixel) +
                                    (16 << kFixedBits) + (1 << (kFixedBits - 1))) >>
                                   kFixedBits);
}

// Chroma from the sums of a block's four colours: the weights times the sums are four
// times the mean's, so two more bits come off.
constexpr std::uint8_t Chroma(int red, int green, int blue, int weightRed, int weightGreen, int weightBlue) {
  constexpr int kBits = kFixedBits + 2;
  return static_cast<std::uint8_t>(
      (weightRed * red + weightGreen * green + weightBlue * blue + (128 << kBits) + (1 << (kBits - 1))) >> kBits);
}

static_assert(Luma(0xFF000000u) == 16 && Luma(0xFFFFFFFFu) == 235, "black and white luma");
static_assert(Chroma(4 * 255, 4 * 255, 4 * 255, kBlueRed, kBlueGreen, kBlueBlue) == 128, "grey has no chroma");
static_assert(Chroma(0, 0, 4 * 255, kBlueRed, kBlueGreen, kBlueBlue) == 240, "pure blue has the most blue chroma");
static_assert(Chroma(4 * 255, 0, 0, kRedRed, kRedGreen, kRedBlue) == 240, "pure red has the most red chroma");

// `frame` (Cairo's ARGB32, alpha ignored: premultiplied colours over black) into the three
// planes of `out`, whose size is the frame's.
void ToYuv420(const Image& frame, AVFrame& out) {
  const int width = frame.Width();
  const int height = frame.Height();
  const auto stride = static_cast<std::ptrdiff_t>(width);
  for (int y = 0; y < height; y += 2) {
    const std::uint32_t* top = frame.Data() + y * stride;
    // An odd last row stands for its block alone.
    const std::uint32_t* bottom = y + 1 < height ? top + stride : top;
    std::uint8_t* lumaTop = out.data[0] + static_cast<std::ptrdiff_t>(y) * out.linesize[0];
    std::uint8_t* lumaBottom = lumaTop + out.linesize[0];
    for (int x = 0; x < width; ++x) lumaTop[x] = Luma(top[x]);
    if (y + 1 < height) {
      for (int x = 0; x < width; ++x) lumaBottom[x] = Luma(bottom[x]);
    }
    std::uint8_t* blueRow = out.data[1] + static_cast<std::ptrdiff_t>(y / 2) * out.linesize[1];
    std::uint8_t* redRow = out.data[2] + static_cast<std::ptrdiff_t>(y / 2) * out.linesize[2];
    for (int x = 0; x < width; x += 2) {
      const int right = x + 1 < width ? x + 1 : x;  // an odd last column likewise
      const std::uint32_t block[4] = {top[x], top[right], bottom[x], bottom[right]};
      int red = 0;
      int green = 0;
      int blue = 0;
      for (const std::uint32_t pixel : block) {
        red += Red(pixel);
        green += Green(pixel);
        blue += Blue(pixel);
      }
      blueRow[x / 2] = Chroma(red, green, blue, kBlueRed, kBlueGreen, kBlueBlue);
      redRow[x / 2] = Chroma(red, green, blue, kRedRed, kRedGreen, kRedBlue);
    }
  }
}
// Frames that make the palette of a clip, spread over it.
constexpr int kPaletteFrames = 32;
// Mapping onto the palette: ordered (Bayer) dithering, which stays still from frame to
// frame where error diffusion crawls, compresses better, and is several times faster
// (error diffusion held a 1280x720 GIF to under 40 frames per second); only the rectangle
// that changed since the frame before is mapped again.
constexpr const char* kPaletteUse = "dither=bayer:bayer_scale=3:diff_mode=rectangle";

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

// A "buffer" source of `width` x `height` frames in `format`, for `graph`.
AVFilterContext* BufferSource(AVFilterGraph* graph, const char* name, int width, int height, int format,
                              AVRational timeBase) {
  const std::string arguments = "video_size=" + SizeText(width, height) + ":pix_fmt=" + std::to_string(format) +
                                ":time_base=" + std::to_string(timeBase.num) + "/" + std::to_string(timeBase.den) +
                                ":pixel_aspect=1/1";
  AVFilterContext* source = nullptr;
  const int code =
      avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), name, arguments.c_str(), nullptr, graph);
  return code < 0 ? nullptr : source;
}

AVFilterContext* Filter(AVFilterGraph* graph, const char* filter, const std::string& arguments) {
  AVFilterContext* context = nullptr;
  const int code =
      avfilter_graph_create_filter(&context, avfilter_get_by_name(filter), filter, arguments.c_str(), nullptr, graph);
  return code < 0 ? nullptr : context;
}

}  // namespace

FrameConverter::FrameConverter(const std::filesystem::path& file, const VideoSettings& settings)
    : file_(file), settings_(settings), profile_(ProfileOf(settings.format)), timeBase_(TimeBaseOf(settings.fps)) {}

void FrameConverter::Failed(const std::string& reason, int code) const {
  throw HostError(KindOf(code, ErrorKind::kCannotWrite), "cannot write " + file_.string() + ": " + reason,
                  {.file = file_});
}

void FrameConverter::PaletteFailed(int code) const { Failed("cannot make the palette: " + ErrorText(code), code); }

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

void FrameConverter::AddPaletteSample(const Image& frame) {
  if (!paletteGraph_) {
    paletteGraph_.reset(avfilter_graph_alloc());
    if (!paletteGraph_) throw std::bad_alloc();
    AVFilterGraph* graph = paletteGraph_.get();
    paletteSource_ = BufferSource(graph, "in", settings_.width, settings_.height, kDrawnFormat, timeBase_);
    const auto colours = static_cast<int>(profile_.quality.At(settings_.quality.value_or(profile_.defaultQuality)));
    AVFilterContext* generator =
        Filter(graph, "palettegen", "max_colors=" + std::to_string(colours) + ":reserve_transparent=0");
    paletteSink_ = Filter(graph, "buffersink", "");
    if (paletteSource_ == nullptr || generator == nullptr || paletteSink_ == nullptr) PaletteFailed(AVERROR(ENOMEM));
    int code = avfilter_link(paletteSource_, 0, generator, 0);
    if (code >= 0) code = avfilter_link(generator, 0, paletteSink_, 0);
    if (code >= 0) code = avfilter_graph_config(graph, nullptr);
    if (code < 0) PaletteFailed(code);
  }
  const FramePtr copy = OpaqueCopy(frame);
  const int code = av_buffersrc_add_frame(paletteSource_, copy.get());
  if (code < 0) PaletteFailed(code);
}

void FrameConverter::MakePalette() {
  if (!paletteGraph_) PaletteFailed(AVERROR(EINVAL));
  int code = av_buffersrc_add_frame(paletteSource_, nullptr);
  FramePtr palette = NewFrame();
  if (code >= 0) code = av_buffersink_get_frame(paletteSink_, palette.get());
  if (code < 0) PaletteFailed(code);
  paletteGraph_.reset();
  paletteSource_ = paletteSink_ = nullptr;

  // paletteuse maps every frame onto the palette (see kPaletteUse).
  paletteGraph_.reset(avfilter_graph_alloc());
  if (!paletteGraph_) throw std::bad_alloc();
  AVFilterGraph* graph = paletteGraph_.get();
  frameSource_ = BufferSource(graph, "in", settings_.width, settings_.height, kDrawnFormat, timeBase_);
  paletteSource_ = BufferSource(graph, "palette", palette->width, palette->height, palette->format, timeBase_);
  AVFilterContext* user = Filter(graph, "paletteuse", kPaletteUse);
  frameSink_ = Filter(graph, "buffersink", "");
  if (frameSource_ == nullptr || paletteSource_ == nullptr || user == nullptr || frameSink_ == nullptr) {
    PaletteFailed(AVERROR(ENOMEM));
  }
  code = avfilter_link(frameSource_, 0, user, 0);
  if (code >= 0) code = avfilter_link(paletteSource_, 0, user, 1);
  if (code >= 0) code = avfilter_link(user, 0, frameSink_, 0);
  if (code >= 0) code = avfilter_graph_config(graph, nullptr);
  // The palette is the second input's only frame: it holds for every frame.
  palette->pts = 0;
  if (code >= 0) code = av_buffersrc_add_frame(paletteSource_, palette.get());
  if (code >= 0) code = av_buffersrc_add_frame(paletteSource_, nullptr);
  if (code < 0) PaletteFailed(code);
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
      if (frameSource_ == nullptr) Failed("a frame came before the palette");
      FramePtr copy = OpaqueCopy(frame);
      copy->pts = index;
      const int code = av_buffersrc_add_frame(frameSource_, copy.get());
      if (code < 0) Failed("cannot map a frame onto the palette: " + ErrorText(code), code);
      TakeMapped(emit);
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
  ToYuv420(frame, *converted);
  converted->pts = index;
  emit(std::move(converted));
}

void FrameConverter::EndConversion(const Emit& emit) {
  if (frameSource_ == nullptr) return;
  // Closing the source makes the filter give up what it held back.
  const int code = av_buffersrc_add_frame(frameSource_, nullptr);
  if (code < 0) Failed("cannot map a frame onto the palette: " + ErrorText(code), code);
  frameSource_ = nullptr;
  TakeMapped(emit);
}

void FrameConverter::TakeMapped(const Emit& emit) {
  for (;;) {
    FramePtr mapped = NewFrame();
    const int code = av_buffersink_get_frame(frameSink_, mapped.get());
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return;
    if (code < 0) Failed("cannot map a frame onto the palette: " + ErrorText(code), code);
    emit(std::move(mapped));
  }
}

}  // namespace montage::detail
