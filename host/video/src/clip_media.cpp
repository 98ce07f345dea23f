// Clips as input media: decoded forward as the render asks for later moments, halved and
// converted to RGB near the size they are drawn at (libswscale), turned upright, and freed
// while out of sight.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "clip_decoder.h"
#include "clip_read_ahead.h"
#include "montage/clips.h"
#include "montage/pictures.h"
#include "rgb_from_yuv420.h"
#include "yuv_halving.h"
#include "yuv_scaling.h"

namespace montage {

namespace {

using clips::ClipDecoder;
using clips::ClipReadAhead;
using detail::FramePtr;

// A jump forward longer than this seeks instead of decoding every frame between, so that
// a render that samples a long clip sparsely (a contact sheet) stays quick.
constexpr double kSeekAheadSeconds = 5.0;

// Decoders open in this process, for the threads each new one gets.
std::atomic<int> g_openDecoders{0};

// Frame threads pay off for a clip decoded alone; with several on screen each reads ahead
// on a thread of its own (clip_read_ahead.h) and the cores are better spent without the
// hand-over.
int DecoderThreads(int asked) {
  if (asked > 0) return asked;
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return g_openDecoders.load() == 0 ? std::min(cores, 2) : 1;
}

// An open decoder, counted while it lives.
struct CountedDecoder {
  explicit CountedDecoder(const std::filesystem::path& file, int threads) : decoder(file, DecoderThreads(threads)) {
    ++g_openDecoders;
  }
  CountedDecoder(const CountedDecoder&) = delete;
  CountedDecoder& operator=(const CountedDecoder&) = delete;
  ~CountedDecoder() { --g_openDecoders; }
  ClipReadAhead decoder;
};

bool SwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// What a clip is, from its header and first frame.
struct Probe {
  ClipInfo info;
  int orientation = 1;
};

Probe ProbeClip(const std::filesystem::path& file) {
  ClipDecoder decoder(file, 1);
  const FramePtr frame = detail::NewFrame();
  if (!decoder.Next(frame.get())) decoder.Fail("it has no frames");
  Probe probe;
  probe.orientation = decoder.Orientation();
  const AVRational aspect = decoder.PixelAspect(frame.get());
  const double shownWidth = std::round(frame->width * av_q2d(aspect));
  if (!(shownWidth >= 1 && shownWidth <= kMaxFrameSide)) {
    decoder.Fail("its frames are shown " + std::to_string(shownWidth) + " pixels wide, more than " +
                 std::to_string(kMaxFrameSide));
  }
  const bool swap = SwapsSides(probe.orientation);
  probe.info.width = swap ? frame->height : static_cast<int>(shownWidth);
  probe.info.height = swap ? static_cast<int>(shownWidth) : frame->height;
  probe.info.seconds = decoder.DeclaredSeconds();
  probe.info.framesPerSecond = decoder.FramesPerSecond();
  probe.info.hasSound = decoder.HasSound();
  probe.info.takenTime = decoder.CreationTime();
  return probe;
}

// The size to scale a `width` x `height` media to so that it covers `w` x `h` with its
// own proportions, never larger than the media itself.
std::pair<int, int> CoverSize(int width, int height, int w, int h) {
  const double k = std::max(static_cast<double>(std::max(w, 1)) / width, static_cast<double>(std::max(h, 1)) / height);
  if (k >= 1) return {width, height};
  auto side = [k](int length) { return static_cast<int>(std::clamp(std::ceil(length * k - 1e-6), 1.0, 1.0 * length)); };
  return {side(width), side(height)};
}

// The coefficients YUV is converted with (swscale's tables, which RgbFromYuv420 takes
// too): the frame's own, else what HD and SD video use by convention.
const int* YuvCoefficients(const AVFrame* frame) {
  switch (frame->colorspace) {
    case AVCOL_SPC_BT709:
      return sws_getCoefficients(SWS_CS_ITU709);
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return sws_getCoefficients(SWS_CS_BT2020);
    case AVCOL_SPC_FCC:
      return sws_getCoefficients(SWS_CS_FCC);
    case AVCOL_SPC_SMPTE240M:
      return sws_getCoefficients(SWS_CS_SMPTE240M);
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      return sws_getCoefficients(SWS_CS_ITU601);
    default:
      return sws_getCoefficients(frame->height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601);
  }
}

bool FullRange(const AVFrame* frame) {
  switch (frame->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
      return true;
    default:
      return frame->color_range == AVCOL_RANGE_JPEG;
  }
}

// Where swscale writes a clip's frame: its vector code stores whole blocks of pixels, up
// to several past the end of a row, so it writes into rows aligned to 64 bytes with
// padding after the last (FFmpeg's av_image_alloc), never straight into an Image, whose
// rows are packed and whose last row ends its block.
class ScaledFrame {
 public:
  ScaledFrame() = default;
  ScaledFrame(const ScaledFrame&) = delete;
  ScaledFrame& operator=(const ScaledFrame&) = delete;
  ~ScaledFrame() { Free(); }

  // Room for `width` x `height` RGB32 pixels; throws std::bad_alloc when there is none.
  void Reserve(int width, int height) {
    if (width == width_ && height == height_) return;
    Free();
    if (av_image_alloc(planes_, strides_, width, height, AV_PIX_FMT_RGB32, 64) < 0) throw std::bad_alloc();
    width_ = width;
    height_ = height;
  }
  void Free() {
    av_freep(&planes_[0]);
    width_ = height_ = 0;
  }
  std::uint8_t* const* Planes() { return planes_; }
  [[nodiscard]] const int* Strides() const { return strides_; }
  // The pixels into `image`, of the reserved size.
  void CopyInto(Image& image) const {
    for (int y = 0; y < height_; ++y) {
      std::memcpy(image.Data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_),
                  planes_[0] + static_cast<std::ptrdiff_t>(y) * strides_[0],
                  static_cast<std::size_t>(width_) * sizeof(std::uint32_t));
    }
  }

 private:
  std::uint8_t* planes_[4] = {};
  int strides_[4] = {};
  int width_ = 0;
  int height_ = 0;
};

class Clip final : public InputMedia {
 public:
  Clip(std::filesystem::path file, ClipOptions options, const Probe& probe)
      : file_(std::move(file)),
        options_(options),
        probe_(probe),
        period_(probe.info.seconds),
        current_(detail::NewFrame()),
        pending_(detail::NewFrame()) {}
  Clip(const Clip&) = delete;
  Clip& operator=(const Clip&) = delete;
  ~Clip() override { sws_freeContext(scaler_); }

  [[nodiscard]] int Width() const override { return probe_.info.width; }
  [[nodiscard]] int Height() const override { return probe_.info.height; }

  const Image& Frame(double seconds, int width, int height, std::optional<PixelRect> copied = std::nullopt) override {
    const std::lock_guard lock(mutex_);
    if (failure_) {
      Tell();
      std::rethrow_exception(std::exchange(failure_, nullptr));
    }
    try {
      const Image& picture = Show(seconds, width, height, copied);
      Tell();
      return picture;
    } catch (...) {
      Tell();
      throw;
    }
  }

  // Decodes and scales on a helper thread what Frame then returns; a failure waits for
  // Frame, and so does a warning (ClipOptions::warn is told on the drawing thread).
  void Prepare(double seconds, int width, int height, std::optional<PixelRect> copied = std::nullopt) override {
    const std::lock_guard lock(mutex_);
    if (failure_) return;
    try {
      Show(seconds, width, height, copied);
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  // Writes the frame where it can, and FrameInto then only confirms; else prepares the
  // picture the renderer then asks for.
  void PrepareInto(double seconds, int width, int height, PixelRect copied, Image& frame) override {
    const std::lock_guard lock(mutex_);
    written_.reset();
    if (failure_) return;
    try {
      if (WriteInto(seconds, width, height, copied, frame)) {
        written_ = Written{seconds, width, height, copied, &frame};
      } else {
        Show(seconds, width, height, copied);
      }
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  bool FrameInto(double seconds, int width, int height, PixelRect copied, Image& frame) override {
    const std::lock_guard lock(mutex_);
    const bool prepared = std::exchange(written_, std::nullopt) == Written{seconds, width, height, copied, &frame};
    if (failure_) {
      Tell();
      std::rethrow_exception(std::exchange(failure_, nullptr));
    }
    try {
      const bool written = prepared || WriteInto(seconds, width, height, copied, frame);
      Tell();
      return written;
    } catch (...) {
      Tell();
      throw;
    }
  }

  [[nodiscard]] bool Prepares() const override { return true; }

  void ShownUntil(double seconds) override {
    const std::lock_guard lock(mutex_);
    // A loop shows its frames again: every one may be asked for.
    if (options_.loop || !(seconds >= 0)) return;
    until_ = until_ ? std::max(*until_, seconds) : seconds;
    if (decoder_ != nullptr) Decoder().ReadUntil(*until_);
  }

  void Suspend() override {
    const std::lock_guard lock(mutex_);
    decoder_.reset();
    Forget();
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    scaled_.Free();
    halved_ = {};
    part_ = {};
    partSerial_ = 0;
    written_.reset();
    picture_ = Image();
    pictureSerial_ = 0;
    pictureMade_.reset();
  }

 private:
  const Image& Show(double seconds, int width, int height, std::optional<PixelRect> copied) {
    Advance(ClipTime(seconds));
    return Picture(width, height, copied);
  }

  // The clip's own time for `seconds` after its input first appears.
  [[nodiscard]] double ClipTime(double seconds) const {
    const double t = seconds > 0 ? seconds : 0;  // before the start, and NaN: the first frame
    return options_.loop ? Wrap(t) : t;
  }

  // The frame at `seconds`, its part `copied` of a `width` x `height` picture written into
  // `frame` at (0, 0), where the clip makes such a picture in part (Picture); false, with
  // nothing written, where it does not.
  bool WriteInto(double seconds, int width, int height, PixelRect copied, Image& frame) {
    Advance(ClipTime(seconds));
    const Shape shape = ShapeFor(width, height, true);
    if (!shape.inPart || copied.x < 0 || copied.y < 0 || copied.width > frame.Width() ||
        copied.height > frame.Height() || copied.x + copied.width > width || copied.y + copied.height > height) {
      return false;
    }
    ScalePart(shape, width, height, copied);
    ConvertPart(copied, frame.Data(), frame.Width());
    return true;
  }

  // `t` within one run of the clip, for looping.
  [[nodiscard]] double Wrap(double t) const {
    if (!(period_ > 0)) return t;
    const double wrapped = std::fmod(t, period_);
    return std::isfinite(wrapped) ? wrapped : 0;
  }

  [[nodiscard]] ClipReadAhead& Decoder() const { return decoder_->decoder; }

  void Forget() {
    av_frame_unref(current_.get());
    av_frame_unref(pending_.get());
    hasCurrent_ = hasPending_ = ended_ = false;
  }

  // Starts decoding again at the key frame at or before `t`: a seek, or the file opened
  // anew (and decoded from its start where it cannot seek).
  void Restart(double t) {
    Forget();
    if (decoder_ != nullptr && Decoder().Seek(t)) return;
    Reopen();
    if (t > 0 && !Decoder().Seek(t)) Reopen();
  }

  void Reopen() {
    decoder_.reset();
    decoder_ = std::make_unique<CountedDecoder>(file_, options_.decoderThreads);
    if (until_) Decoder().ReadUntil(*until_);
  }

  // Makes the current frame the last one at or before `t` (the first frame when `t` is
  // before it; the last frame when `t` is after the end).
  void Advance(double t) {
    // After a seek the first frame may come later than `t`: then from the start.
    bool sought = false;
    if (decoder_ == nullptr ||
        (hasCurrent_ && (t < currentTime_ || (!ended_ && t - currentTime_ > kSeekAheadSeconds)))) {
      Restart(t);
      sought = t > 0;
    }
    for (int wraps = 0;;) {
      if (!hasPending_) {
        if (ended_) return;
        const std::optional<double> time = NextFrame();
        if (!time) {
          ended_ = true;
          if (!hasCurrent_ && sought) {  // a seek past the last frame: from the start instead
            Restart(0);
            sought = false;
            continue;
          }
          if (!hasCurrent_) Decoder().Decoder().Fail("it has no frames");
          if (!concealed_) CheckComplete();
          const double end = currentTime_ + FrameSeconds();
          if (options_.loop && t >= end && wraps++ < 2) {
            // The clip's real end, now that it is known: loops wrap there.
            period_ = end;
            t = Wrap(t);
            Restart(t);
            sought = t > 0;
            continue;
          }
          return;
        }
        pendingTime_ = *time;
        hasPending_ = true;
      }
      if (!hasCurrent_ && sought && pendingTime_ > t + FrameSeconds()) {
        Restart(0);
        sought = false;
        continue;
      }
      if (hasCurrent_ && pendingTime_ > t) return;
      std::swap(current_, pending_);
      av_frame_unref(pending_.get());
      currentTime_ = pendingTime_;
      hasCurrent_ = true;
      hasPending_ = false;
      ++serial_;
    }
  }

  // The next frame of the decoder, or nothing at its end. Damage after the first frame
  // is concealed: a damaged packet is passed over, and a file that cannot be read or
  // decoded any further ends there, its last good frame held.
  std::optional<double> NextFrame() {
    if (!hasCurrent_) return Decoder().Next(pending_.get());
    const int skipped = Decoder().Skipped();
    try {
      const std::optional<double> time = Decoder().Next(pending_.get());
      if (Decoder().Skipped() > skipped) {
        Warn("clip " + file_.string() + " is damaged: data near " + Seconds(currentTime_) + " was passed over");
      }
      return time;
    } catch (const HostError& error) {
      if (error.Kind() == ErrorKind::kOutOfMemory) throw;
      Warn(std::string(error.what()) + " after " + Seconds(currentTime_) + "; its last good frame is held from there");
      concealed_ = true;
      return std::nullopt;
    }
  }

  // Tells the user of the clip about damage, once a playback: kept until Tell.
  void Warn(const std::string& warning) {
    if (warned_ || !options_.warn) return;
    warned_ = true;
    untold_.push_back(warning);
  }

  // Hands the kept warnings to the user; on the drawing thread (Frame).
  void Tell() {
    for (const std::string& warning : std::exchange(untold_, {})) options_.warn(warning, file_);
  }

  [[nodiscard]] double FrameSeconds() const {
    const double fps = probe_.info.framesPerSecond;
    return fps > 0 ? 1 / fps : 0.04;
  }

  static std::string Seconds(double t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", t);
    return text;
  }

  // A file whose frames stop well before the running time it declares was cut short:
  // its last frame is held, and the user told.
  void CheckComplete() {
    const ClipDecoder& decoder = Decoder().Decoder();
    if (!decoder.DeclaresVideoSeconds()) return;
    const double end = currentTime_ + FrameSeconds();
    if (end < decoder.DeclaredSeconds() - std::max(0.25, 2 * FrameSeconds())) {
      Warn("clip " + file_.string() + " ends early: its frames stop at " + Seconds(end) + " of the " +
           Seconds(decoder.DeclaredSeconds()) + " it declares; its last frame is held from there");
    }
  }

  // How the current frame is made at `width` x `height` (see Picture).
  struct Shape {
    int halvings = 0;
    int sourceWidth = 0;  // after the halvings
    int sourceHeight = 0;
    int storedWidth = 0;  // as converted, before it is turned upright
    int storedHeight = 0;
    bool halves = false;  // yuv420p: halved, scaled and converted by our own code
    bool asIs = false;    // converted at the halved size, not scaled
    bool inPart = false;  // scaled in YUV to exactly the size asked for, only the part copied
  };

  // The shape of the current frame at `width` x `height`, with a part copied or not.
  [[nodiscard]] Shape ShapeFor(int width, int height, bool copied) const {
    const AVFrame* frame = current_.get();
    const bool swap = SwapsSides(probe_.orientation);
    const auto [coverWidth, coverHeight] = CoverSize(Width(), Height(), width, height);
    const int wantWidth = swap ? coverHeight : coverWidth;  // as stored
    const int wantHeight = swap ? coverWidth : coverHeight;
    const auto format = static_cast<AVPixelFormat>(frame->format);
    Shape shape;
    shape.halves = format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
    shape.halvings = shape.halves ? detail::HalvingsFor(frame->width, frame->height, wantWidth, wantHeight) : 0;
    shape.sourceWidth = frame->width >> shape.halvings;
    shape.sourceHeight = frame->height >> shape.halvings;
    const int shownStoredWidth = swap ? Height() : Width();
    const bool square = shownStoredWidth == frame->width && (swap ? Width() : Height()) == frame->height;
    shape.asIs = square && shape.sourceWidth <= 2 * wantWidth && shape.sourceHeight <= 2 * wantHeight;
    // swscale's vector code scales to even widths only: an odd one takes about five times
    // as long, so a frame scaled is made a pixel wider where the clip is shown wider.
    shape.storedWidth =
        shape.asIs ? shape.sourceWidth : wantWidth + (wantWidth % 2 != 0 && wantWidth < shownStoredWidth ? 1 : 0);
    shape.storedHeight = shape.asIs ? shape.sourceHeight : wantHeight;
    // Upright frames only: a part is in the picture's coordinates.
    shape.inPart = copied && shape.asIs && shape.halves && probe_.orientation == 1 &&
                   (shape.sourceWidth != width || shape.sourceHeight != height) && shape.sourceWidth >= width &&
                   shape.sourceHeight >= height;
    return shape;
  }

  // The current frame's planes and their row lengths after `halvings` (in halved_ when
  // there are any).
  std::pair<const std::uint8_t* const*, const int*> HalvedPlanes(int halvings) {
    const AVFrame* frame = current_.get();
    if (halvings == 0) return {frame->data, frame->linesize};
    halved_.Halve(*frame, halvings);
    return {halved_.Planes(), halved_.Strides()};
  }

  // The current frame (of an inPart `shape`) halved and scaled in YUV to `width` x
  // `height`, only `part` made, into part_, where it is kept for the same frame and part.
  void ScalePart(const Shape& shape, int width, int height, PixelRect part) {
    const PartAsked asked{width, height, part};
    if (partSerial_ == serial_ && partAsked_ == asked) return;
    const auto [planes, strides] = HalvedPlanes(shape.halvings);
    partSerial_ = 0;  // until it is made
    part_.Scale(planes, strides, shape.sourceWidth, shape.sourceHeight, width, height, part);
    partSerial_ = serial_;
    partAsked_ = asked;
  }

  // Pixels `rect` of the picture part_ was made for (within the part made), converted to
  // RGB into `out` (the rect's first pixel at its start, rows `outStride` apart).
  void ConvertPart(PixelRect rect, std::uint32_t* out, int outStride) const {
    const PixelRect made = part_.Made();
    detail::RgbFromYuv420Rect(part_.Planes(), part_.Strides(), made.x, made.y, rect, Matrix(), out, outStride);
  }

  // The colours of the current frame.
  [[nodiscard]] detail::YuvMatrix Matrix() const {
    return {YuvCoefficients(current_.get()), FullRange(current_.get())};
  }

  // The current frame turned upright, covering `width` x `height` as shown. It is halved
  // while a halving still covers that (yuv_halving.h) and converted to RGB at that size
  // straight into the picture (rgb_from_yuv420.h), which the renderer draws smaller by
  // at most half, bilinearly: swscale's own reduction by any other ratio costs many times
  // more (about 11 ms for a 1080p frame drawn at 1677x943 against 0.5 ms to convert it
  // as it is). A frame of another pixel format, one still more than twice the size (one
  // that cannot be halved) or of pixels that are not square is converted and scaled by
  // swscale to the size that covers (its width made even).
  //
  // A clip standing still (`copied` given) that would be drawn smaller is instead made
  // at exactly `width` x `height`, only the part copied, scaled in YUV (yuv_scaling.h)
  // and converted there: the renderer then copies it instead of scaling it.
  const Image& Picture(int width, int height, std::optional<PixelRect> copied) {
    const Shape shape = ShapeFor(width, height, copied.has_value());
    const bool swap = SwapsSides(probe_.orientation);
    const int pictureWidth = shape.inPart ? width : swap ? shape.storedHeight : shape.storedWidth;
    const int pictureHeight = shape.inPart ? height : swap ? shape.storedWidth : shape.storedHeight;
    const std::optional<PixelRect> made = shape.inPart ? copied : std::nullopt;
    if (pictureSerial_ == serial_ && picture_.Width() == pictureWidth && picture_.Height() == pictureHeight &&
        (!pictureMade_ || pictureMade_ == made)) {
      return picture_;
    }
    if (shape.inPart) {
      // The rest of the picture keeps what it had: the renderer reads only the part.
      Image stored =
          picture_.Width() == width && picture_.Height() == height ? std::move(picture_) : Image(width, height);
      ScalePart(shape, width, height, *copied);
      const PixelRect scaled = part_.Made();
      ConvertPart(scaled, stored.Data() + static_cast<std::ptrdiff_t>(scaled.y) * width + scaled.x, width);
      picture_ = std::move(stored);
      pictureSerial_ = serial_;
      pictureMade_ = made;
      return picture_;
    }
    const AVFrame* frame = current_.get();
    const int orientation = probe_.orientation;
    const auto format = static_cast<AVPixelFormat>(frame->format);
    const int storedWidth = shape.storedWidth;
    const int storedHeight = shape.storedHeight;
    const auto [planes, strides] = HalvedPlanes(shape.halvings);
    Image stored = orientation == 1 && picture_.Width() == storedWidth && picture_.Height() == storedHeight
                       ? std::move(picture_)
                       : Image(storedWidth, storedHeight);
    if (shape.asIs && shape.halves) {
      detail::RgbFromYuv420(planes, strides, storedWidth, storedHeight, Matrix(), stored.Data(), storedWidth);
    } else {
      scaler_ = sws_getCachedContext(scaler_, shape.sourceWidth, shape.sourceHeight, format, storedWidth, storedHeight,
                                     AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr);
      if (scaler_ == nullptr) {
        const char* name = av_get_pix_fmt_name(format);
        Decoder().Decoder().Fail(std::string("cannot convert its frames (") + (name != nullptr ? name : "unknown") +
                                 ") to RGB");
      }
      sws_setColorspaceDetails(scaler_, YuvCoefficients(frame), FullRange(frame) ? 1 : 0,
                               sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
      scaled_.Reserve(storedWidth, storedHeight);
      sws_scale(scaler_, planes, strides, 0, shape.sourceHeight, scaled_.Planes(), scaled_.Strides());
      scaled_.CopyInto(stored);
    }
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) != 0) {
      // Clips are shown opaque; their alpha, not premultiplied, would not fit the picture.
      std::uint32_t* pixel = stored.Data();
      const std::size_t count = static_cast<std::size_t>(storedWidth) * static_cast<std::size_t>(storedHeight);
      for (std::size_t i = 0; i < count; ++i) pixel[i] |= 0xFF000000u;
    }
    picture_ = TurnUpright(std::move(stored), orientation);
    pictureSerial_ = serial_;
    pictureMade_.reset();
    return picture_;
  }

  // Frame, Prepare, their Into pair and Suspend one at a time: inputs on one playback
  // share this clip, and the renderer prepares inputs at once.
  std::mutex mutex_;
  std::exception_ptr failure_;       // of Prepare, for the next Frame
  std::vector<std::string> untold_;  // warnings for the next Frame
  std::filesystem::path file_;
  ClipOptions options_;
  Probe probe_;
  double period_;                            // running time, for loops: as declared, then as found at the end
  std::unique_ptr<CountedDecoder> decoder_;  // none while suspended
  FramePtr current_;                         // the frame shown
  FramePtr pending_;                         // the one after it, decoded ahead
  double currentTime_ = 0;
  double pendingTime_ = 0;
  bool hasCurrent_ = false;
  bool hasPending_ = false;
  bool ended_ = false;           // the decoder has given its last frame
  bool concealed_ = false;       // the rest of the file was damaged: ended there
  bool warned_ = false;          // the user was told of damage
  std::uint64_t serial_ = 0;     // counts the frames made current
  std::optional<double> until_;  // ShownUntil's largest
  SwsContext* scaler_ = nullptr;
  ScaledFrame scaled_;             // what scaler_ writes
  detail::HalvedYuv420 halved_;    // what scaler_ reads when the frame is drawn small
  detail::ScaledYuv420Part part_;  // the part copied of a clip standing still
  struct PartAsked {
    int width = 0;
    int height = 0;
    PixelRect part;
    bool operator==(const PartAsked&) const = default;
  };
  std::uint64_t partSerial_ = 0;  // serial_ of the frame in part_; 0 for none
  PartAsked partAsked_;           // what part_ was made for
  // What PrepareInto wrote, for the FrameInto that follows.
  struct Written {
    double seconds = 0;
    int width = 0;
    int height = 0;
    PixelRect copied;
    const Image* frame = nullptr;
    bool operator==(const Written&) const = default;
  };
  std::optional<Written> written_;
  Image picture_;                         // the current frame as last scaled
  std::uint64_t pictureSerial_ = 0;       // serial_ of the frame in picture_; 0 for none
  std::optional<PixelRect> pictureMade_;  // the part of picture_ made; none: all of it
};

}  // namespace

ClipInfo ReadClipInfo(const std::filesystem::path& file) { return ProbeClip(file).info; }

std::shared_ptr<InputMedia> OpenClip(const std::filesystem::path& file, ClipOptions options) {
  return std::make_shared<Clip>(file, options, ProbeClip(file));
}

}  // namespace montage
