// The montage drawing library: pictures in memory and frames of an animation drawn with
// Cairo, on top of the host core (montage/host.h). Linked through the CMake package
// `Montage` as `Montage::drawing`.
//
// Geometry (Renderer)
//   The output frame is W x H pixels. An input is a W*Scale x H*Scale rectangle (Scale 1
//   is the frame's size) whose centre lies PosX frame widths right of and PosY frame
//   heights above the frame's centre: pixel (W/2 + PosX*W, H/2 - PosY*H), +Y up.
//   Rotation is in radians, counter-clockwise on screen, about the input's centre.
//   Opacity is clamped to 0..1. Inputs are drawn over an opaque dark background in the
//   core's stacking order (montage/host.h, DrawingOrder): full-frame layers first, in
//   index order, then every other input in index order. A picture or clip covers its
//   rectangle (Fit::kCover: scaled to fill it, centred, cropped) or shows whole inside
//   it (Fit::kContain: centred, transparent margins); without media an input is a
//   numbered placeholder card.
//
// Media timing
//   Media is timed in seconds of the render: an input's media starts when the input
//   first appears (the earliest time of its keyframes), so at effect time t it is at
//   (t - first keyframe time) * RenderSettings::seconds. A still picture shows the same
//   at every moment; a clip plays at its own speed (montage/clips.h).
//
// Threads
//   An Image is a plain value. A Renderer draws on one thread at a time; different
//   Renderers may draw on different threads at once when they share no InputMedia
//   (Cairo locks its own font cache). ContactSheet uses its Renderer like a drawing
//   call. Inside one drawing call a Renderer prepares the media of the inputs on screen
//   at once, on helper threads of its own (InputMedia::Prepare), then draws on the
//   calling thread. ReleaseDrawingCaches ends Cairo's process-wide caches and the calling thread's
//   Pango font map (montage/title.h): call it once, at the end of the program, after
//   every Renderer is gone and no thread draws any more.
#ifndef MONTAGE_DRAWING_H
#define MONTAGE_DRAWING_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "montage/drawing_export.h"
#include "montage/host.h"

namespace montage {

struct Colour {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;
  friend bool operator==(const Colour&, const Colour&) = default;
};

// A picture in memory: 32-bit premultiplied ARGB pixels in native byte order, rows
// top to bottom, 1 to kMaxFrameSide pixels wide and high.
class MONTAGE_DRAWING_EXPORT Image {
 public:
  MONTAGE_DRAWING_EXPORT Image() = default;
  MONTAGE_DRAWING_EXPORT Image(int width, int height);  // transparent black

  // Reads a PNG (with alpha) or a JPEG file; throws HostError naming the file.
  MONTAGE_DRAWING_EXPORT static Image Read(const std::filesystem::path& file);

  [[nodiscard]] int Width() const { return width_; }
  [[nodiscard]] int Height() const { return height_; }
  [[nodiscard]] std::uint32_t* Data() { return pixels_.data(); }
  [[nodiscard]] const std::uint32_t* Data() const { return pixels_.data(); }
  // The pixel at (x, y), un-premultiplied.
  [[nodiscard]] Colour At(int x, int y) const;
  MONTAGE_DRAWING_EXPORT void Fill(Colour colour);
  // Writes a PNG file, under a temporary name renamed into place when complete (see
  // montage/output_file.h); throws HostError naming the file.
  MONTAGE_DRAWING_EXPORT void WritePng(const std::filesystem::path& file) const;

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint32_t> pixels_;
};

// The fill colour (opaque) of the placeholder card of input `index`.
MONTAGE_DRAWING_EXPORT Colour PlaceholderColour(int index);

// Pixels x .. x + width - 1 of rows y .. y + height - 1.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// What one input shows: a still picture, or the frames of a clip. The renderer asks for
// a picture every time it draws the input and tells the media when the input is out of
// sight, so that a clip decodes only while its input is on screen.
class MONTAGE_DRAWING_EXPORT InputMedia {
 public:
  MONTAGE_DRAWING_EXPORT InputMedia() = default;
  MONTAGE_DRAWING_EXPORT InputMedia(const InputMedia&) = delete;
  InputMedia& operator=(const InputMedia&) = delete;
  virtual ~InputMedia() = default;

  // The size the media is shown at, in pixels, turned upright (a portrait phone photo
  // is taller than wide).
  [[nodiscard]] virtual int Width() const = 0;
  [[nodiscard]] virtual int Height() const = 0;
  // The picture `seconds` after the input first appears (see Media timing at the top),
  // at least `width` x `height` pixels where the media has as many, and of the media's
  // proportions; the renderer scales it to the exact size it draws. The reference stays
  // valid until the next call of Frame or Suspend. Throws HostError naming the file
  // when the media cannot deliver (a clip that fails to decode half-way).
  //
  // `copied`, when given: the input stands still, and the renderer copies a picture of
  // exactly `width` x `height` pixel for pixel, reading only the pixels of `copied` (in
  // the picture's coordinates, within it), which is much cheaper than scaling a larger
  // one. Media may then give exactly that size with only `copied` made; any other size
  // must be whole.
  virtual const Image& Frame(double seconds, int width, int height, std::optional<PixelRect> copied = std::nullopt) = 0;
  // Does ahead the slow part of Frame(seconds, width, height, copied), which the renderer calls
  // next on the drawing thread: a clip decodes and scales its frame here. The renderer
  // prepares the media of all the inputs on screen at once on helper threads, so calls
  // for different inputs overlap, also for inputs whose media share state (two inputs
  // on one playback): an implementation that does work here guards that state itself.
  // Failures are kept for the Frame call that follows, which reports them. The default
  // does nothing: still pictures are quick to show.
  MONTAGE_DRAWING_EXPORT virtual void Prepare(double /*seconds*/, int /*width*/, int /*height*/,
                                              std::optional<PixelRect> /*copied*/ = std::nullopt) {}
  // The same pair for the input drawn first when it stands still, at full opacity, and
  // covers the whole frame (`copied`, in the picture, is exactly the frame's size): its
  // part `copied` written straight into `frame` at (0, 0), as copying it would draw it,
  // instead of made as a picture and copied there (a full-frame layer's copy costs about
  // a quarter of a millisecond). PrepareInto runs where Prepare would and may already
  // write the frame; FrameInto follows on the drawing thread before anything else is
  // drawn, writes what is not written yet, reports failures and warnings as Frame does,
  // and returns true. Only media whose pictures are opaque may write: the renderer paints
  // nothing beneath. FrameInto returns false, having written nothing and with nothing
  // written by PrepareInto, where the media cannot; the renderer then draws the input
  // from Frame as any other. The defaults: Prepare, and false.
  MONTAGE_DRAWING_EXPORT virtual void PrepareInto(double seconds, int width, int height, PixelRect copied,
                                                  Image& /*frame*/) {
    Prepare(seconds, width, height, copied);
  }
  MONTAGE_DRAWING_EXPORT virtual bool FrameInto(double /*seconds*/, int /*width*/, int /*height*/, PixelRect /*copied*/,
                                                Image& /*frame*/) {
    return false;
  }
  // Whether Prepare does anything: the renderer hands only such media to its helpers.
  [[nodiscard]] MONTAGE_DRAWING_EXPORT virtual bool Prepares() const { return false; }
  // The latest `seconds` the renderer will ask for (its input's last keyframe), told by
  // the renderer when it is made; media shared by several inputs are told by each and
  // keep the largest. A hint: a clip decodes ahead no further than the first frame after
  // it, so that no frame is decoded that is never shown, and still decodes any frame
  // asked for later. The default ignores it.
  MONTAGE_DRAWING_EXPORT virtual void ShownUntil(double /*seconds*/) {}
  // The input is out of sight: before its first or after its last keyframe. A clip
  // frees its decoder; the next Frame opens it again where needed.
  MONTAGE_DRAWING_EXPORT virtual void Suspend() {}
};

// A still picture as media: decoded already, kept at its own size and at halvings of
// it, so that drawing it small costs what its drawn pixels cost.
MONTAGE_DRAWING_EXPORT std::shared_ptr<InputMedia> PictureMedia(Image picture);

// How media fits the rectangle of its input.
enum class Fit {
  kCover,    // fills the rectangle, centred and cropped
  kContain,  // shows whole inside the rectangle, centred, with transparent margins
};

struct RenderSettings {
  // Running time of the effect in seconds, for media timing (clips).
  double seconds = 2.0;
  Fit fit = Fit::kCover;
};

// Draws frames of an animation. Without media every input is a translucent placeholder
// card in PlaceholderColour(index) with an outline and its index number; with media,
// input i shows media[i % media.size()] (give one per input when inputs must not share
// a clip's playback).
class MONTAGE_DRAWING_EXPORT Renderer {
 public:
  MONTAGE_DRAWING_EXPORT explicit Renderer(Animation animation, std::vector<std::shared_ptr<InputMedia>> media = {},
                                           RenderSettings settings = {});
  // Shorthand for still pictures: input i shows pictures[i % pictures.size()].
  MONTAGE_DRAWING_EXPORT Renderer(Animation animation, std::vector<Image> pictures, RenderSettings settings = {});
  MONTAGE_DRAWING_EXPORT Renderer(Renderer&&) noexcept;
  Renderer& operator=(Renderer&&) noexcept;
  ~Renderer();

  [[nodiscard]] const Animation& GetAnimation() const;
  [[nodiscard]] const RenderSettings& Settings() const;
  // The frame at `time`, `width` x `height` pixels (1..kMaxFrameSide each).
  [[nodiscard]] Image Render(double time, int width, int height);
  // Draws the frame at `time` into `target`, replacing its pixels.
  MONTAGE_DRAWING_EXPORT void RenderInto(Image& target, double time);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Frees the font and drawing caches Cairo and fontconfig keep for the life of the
// process, and the calling thread's Pango font map, so that a leak checker sees a clean
// exit (see Threads at the top).
MONTAGE_DRAWING_EXPORT void ReleaseDrawingCaches();

// A grid of frames at `times`, each `thumbWidth` x `thumbHeight`, labelled with its
// time, under a title line. Throws HostError as CheckContactSheetSize does before
// drawing anything.
MONTAGE_DRAWING_EXPORT Image ContactSheet(Renderer& renderer, const std::vector<double>& times, int thumbWidth,
                                          int thumbHeight);

struct SheetSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};
// The size in pixels of the contact sheet of `frames` frames of `thumbWidth` x
// `thumbHeight`.
MONTAGE_DRAWING_EXPORT SheetSize ContactSheetSize(int frames, int thumbWidth, int thumbHeight);
// Throws HostError (kBadValue, field "size") when that contact sheet would be larger than
// kMaxFrameSide a side: what a program that makes one checks before it starts.
MONTAGE_DRAWING_EXPORT void CheckContactSheetSize(int frames, int thumbWidth, int thumbHeight);

}  // namespace montage

#endif  // MONTAGE_DRAWING_H
