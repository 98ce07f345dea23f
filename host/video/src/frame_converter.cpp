// Drawn frames turned into the encoder's pixel layout: planes of our own, or a palette graph.
#include "frame_converter.h"

#include <algorithm>
#include <cstdint>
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
  ToYuv420(frame.Data(), frame.Width(), frame.Height(), *converted);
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
