// Drawing frames and contact sheets with Cairo.
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cairo_support.h"
#include "font_map.h"
#include "helper_threads.h"
#include "montage/drawing.h"

namespace montage {

namespace {

constexpr Colour kBackground{30, 30, 36, 255};
constexpr Colour kSheetBackground{17, 17, 20, 255};
// Cards are mostly opaque, so the inputs on top read clearly, yet let a little of what
// lies under them show, so that the layers beneath stay recognisable.
constexpr double kCardAlpha = 0.85;
// Beyond this many pixels Cairo's fixed-point coordinates no longer hold a rectangle.
constexpr double kMaxExtent = 1e6;
constexpr double kMinExtent = 1e-3;
// Threads that prepare one frame's media at once, the drawing thread included: beyond
// this, clips on screen are rarely more than the threads.
constexpr int kMaxPreparingThreads = 8;

void SetColour(cairo_t* cr, Colour colour, double alpha) {
  cairo_set_source_rgba(cr, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, alpha);
}

// Text centred on (x, y): white with a dark edge, readable on any card.
void DrawLabel(cairo_t* cr, const std::string& text, double x, double y, double size, double alpha) {
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  cairo_move_to(cr, x - extents.width / 2 - extents.x_bearing, y - extents.height / 2 - extents.y_bearing);
  cairo_text_path(cr, text.c_str());
  cairo_set_source_rgba(cr, 1, 1, 1, alpha);
  cairo_fill_preserve(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.8 * alpha);
  cairo_set_line_width(cr, std::max(1.0, size / 24));
  cairo_stroke(cr);
}

void DrawCard(cairo_t* cr, int index, double w, double h, double opacity, double frameSide) {
  const Colour colour = PlaceholderColour(index);
  const double line = std::max(1.5, frameSide / 180);
  const double aw = std::abs(w);
  const double ah = std::abs(h);
  cairo_rectangle(cr, -aw / 2, -ah / 2, aw, ah);
  SetColour(cr, colour, kCardAlpha * opacity);
  cairo_fill(cr);
  if (aw > 2 * line && ah > 2 * line) {
    cairo_rectangle(cr, -aw / 2 + line / 2, -ah / 2 + line / 2, aw - line, ah - line);
    SetColour(cr,
              Colour{static_cast<std::uint8_t>(colour.r / 2), static_cast<std::uint8_t>(colour.g / 2),
                     static_cast<std::uint8_t>(colour.b / 2), 255},
              opacity);
    cairo_set_line_width(cr, line);
    cairo_stroke(cr);
  }
  const double size = 0.4 * std::min(aw, ah);
  if (size >= 4) DrawLabel(cr, std::to_string(index), 0, 0, size, opacity);
}

// How large media is drawn in an input's w x h rectangle, fitted as `fit` says, and the
// picture size it is asked for.
struct MediaSize {
  double drawnWidth = 0;
  double drawnHeight = 0;
  int width = 0;  // pixels asked for
  int height = 0;
};

MediaSize SizeOf(const InputMedia& media, Fit fit, double w, double h) {
  const double mediaWidth = media.Width();
  const double mediaHeight = media.Height();
  const double sx = std::abs(w) / mediaWidth;
  const double sy = std::abs(h) / mediaHeight;
  const double k = fit == Fit::kCover ? std::max(sx, sy) : std::min(sx, sy);
  auto pixels = [](double length) { return static_cast<int>(std::clamp(std::ceil(length - 1e-6), 1.0, 1e6)); };
  return {mediaWidth * k, mediaHeight * k, pixels(mediaWidth * k), pixels(mediaHeight * k)};
}

// One input as drawn in a frame.
struct Placement {
  int index = 0;
  InputMedia* media = nullptr;  // none: a placeholder card
  double opacity = 0;
  double w = 0;  // the input's rectangle, centred on (cx, cy), turned by `rotation`
  double h = 0;
  double cx = 0;
  double cy = 0;
  double rotation = 0;
  double seconds = 0;  // into the media
  MediaSize size;
  bool still = false;  // where it is, how large and how turned, the same a moment before and after
  // A picture of its drawn size is copied pixel for pixel (CopiedPart), not scaled; then
  // `copied` is the part of such a picture the frame shows.
  bool copies = false;
  std::optional<PixelRect> copied;
};

// Whether an input in `pose` at `time` stands still then: its place, size and turn the
// same a moment before and after (its opacity may change).
bool StandsStill(const Track& track, double time, const Pose& pose) {
  constexpr double kMoment = 1e-9;  // in effect time, far below a frame of any video
  for (const double near : {time - kMoment, time + kMoment}) {
    const std::optional<Pose> other = track.PoseAt(near);
    if (other && (other->posX != pose.posX || other->posY != pose.posY || other->scale != pose.scale ||
                  other->rotation != pose.rotation)) {
      return false;
    }
  }
  return true;
}

// Where a `length` centred on `centre` starts, on a whole pixel.
double PixelStart(double centre, double length) { return std::round(centre - length / 2); }

// Whether a picture of its drawn size is copied pixel for pixel for `input` drawn with
// `device` (the input's centre at the origin): a picture of the very size it is drawn at
// (a picture's copy at its drawn size), neither turned nor mirrored, of an input
// standing still, is copied at the nearest whole pixel, and a cover's rectangle with it:
// bilinear sampling at a fraction of a pixel costs about three times as much and only
// blurs it. A moving one keeps its place between pixels, so that slow motion stays
// smooth.
bool CopiesPixels(const Placement& input, const cairo_matrix_t& device) {
  return input.still && input.w > 0 && input.h > 0 && device.xx == 1 && device.yy == 1 && device.xy == 0 &&
         device.yx == 0;
}

// The part of a picture of `input`'s drawn size (input.size) that a `frameWidth` x
// `frameHeight` frame shows when it is copied: within the frame and, for a cover, the
// input's rectangle.
PixelRect CopiedPart(const Placement& input, Fit fit, int frameWidth, int frameHeight) {
  const double left = PixelStart(input.cx, input.size.width);
  const double top = PixelStart(input.cy, input.size.height);
  double x0 = std::max(left, 0.0);
  double y0 = std::max(top, 0.0);
  double x1 = std::min(left + input.size.width, static_cast<double>(frameWidth));
  double y1 = std::min(top + input.size.height, static_cast<double>(frameHeight));
  if (fit == Fit::kCover) {
    const double clipLeft = PixelStart(input.cx, input.w);
    const double clipTop = PixelStart(input.cy, input.h);
    x0 = std::max(x0, clipLeft);
    y0 = std::max(y0, clipTop);
    x1 = std::min(x1, clipLeft + std::round(input.w));
    y1 = std::min(y1, clipTop + std::round(input.h));
  }
  const auto whole = [](double value) { return static_cast<int>(value); };
  return {whole(x0 - left), whole(y0 - top), std::max(0, whole(x1 - x0)), std::max(0, whole(y1 - y0))};
}

// The input drawn first when its media may write it straight into `frame`
// (InputMedia::FrameInto): standing still, at full opacity, and covering the frame.
const Placement* Ground(const std::vector<Placement>& placements, const Image& frame) {
  if (placements.empty()) return nullptr;
  const Placement& first = placements.front();
  if (first.media == nullptr || !first.copied || first.opacity < 1) return nullptr;
  return first.copied->width == frame.Width() && first.copied->height == frame.Height() ? &first : nullptr;
}

// Draws the input's media into its rectangle centred on the origin, as `fit` says.
void DrawMedia(cairo_t* cr, const Placement& input, Fit fit) {
  const double w = input.w;
  const double h = input.h;
  const Image& picture = input.media->Frame(input.seconds, input.size.width, input.size.height, input.copied);
  const SurfacePtr surface = SurfaceOf(const_cast<Image&>(picture));  // only read
  // A picture of its drawn size copied (CopiesPixels); media asked for a part only give
  // one of exactly the size asked for.
  cairo_matrix_t device;
  cairo_get_matrix(cr, &device);
  if (input.copies && std::abs(input.size.drawnWidth - picture.Width()) < 1 &&
      std::abs(input.size.drawnHeight - picture.Height()) < 1) {
    // Where a `length` centred on the origin starts, on a whole device pixel.
    const auto startX = [&](double length) { return PixelStart(device.x0, length) - device.x0; };
    const auto startY = [&](double length) { return PixelStart(device.y0, length) - device.y0; };
    if (fit == Fit::kCover) {
      cairo_rectangle(cr, startX(w), startY(h), std::round(w), std::round(h));
      cairo_clip(cr);
    }
    cairo_set_source_surface(cr, surface.get(), startX(picture.Width()), startY(picture.Height()));
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint_with_alpha(cr, input.opacity);
    return;
  }
  if (fit == Fit::kCover) {
    cairo_rectangle(cr, -std::abs(w) / 2, -std::abs(h) / 2, std::abs(w), std::abs(h));
    cairo_clip(cr);
  }
  // A negative Scale mirrors the picture, as it mirrors the rectangle.
  const double fx = input.size.drawnWidth / picture.Width();
  const double fy = input.size.drawnHeight / picture.Height();
  cairo_scale(cr, std::copysign(fx, w), std::copysign(fy, h));
  cairo_set_source_surface(cr, surface.get(), -picture.Width() / 2.0, -picture.Height() / 2.0);
  cairo_pattern_t* source = cairo_get_source(cr);
  // Smoothing reads past the picture's edge; padding keeps the edge pixels opaque there.
  if (fit == Fit::kCover) cairo_pattern_set_extend(source, CAIRO_EXTEND_PAD);
  // The media comes at most about twice the drawn size, where bilinear sampling is
  // enough; Cairo's good filter would convolve every pixel.
  if (fx >= 0.5 && fy >= 0.5) cairo_pattern_set_filter(source, CAIRO_FILTER_BILINEAR);
  cairo_paint_with_alpha(cr, input.opacity);
}

}  // namespace

Colour PlaceholderColour(int index) {
  // Hues a golden-ratio turn apart stay distinct for neighbouring indices.
  const double turns = static_cast<double>(index) * (std::numbers::phi - 1.0);
  const double hue = 6.0 * (turns - std::floor(turns));
  constexpr double kValue = 0.95;
  constexpr double kSaturation = 0.75;
  const double chroma = kValue * kSaturation;
  const double x = chroma * (1.0 - std::abs(std::fmod(hue, 2.0) - 1.0));
  const double m = kValue - chroma;
  double r = 0, g = 0, b = 0;
  // clang-format off
  switch (static_cast<int>(hue)) {
    case 0: r = chroma; g = x; break;
    case 1: r = x; g = chroma; break;
    case 2: g = chroma; b = x; break;
    case 3: g = x; b = chroma; break;
    case 4: r = x; b = chroma; break;
    default: r = chroma; b = x; break;
  }
  // clang-format on
  auto byte = [m](double value) { return static_cast<std::uint8_t>(std::lround((value + m) * 255)); };
  return {byte(r), byte(g), byte(b), 255};
}

struct Renderer::Impl {
  Animation animation;
  std::vector<std::shared_ptr<InputMedia>> media;
  RenderSettings settings;
  std::vector<int> order;             // DrawingOrder(animation)
  std::vector<Placement> placements;  // of the frame being drawn
  std::vector<const Placement*> preparing;
  std::unique_ptr<detail::HelperThreads> helpers;  // made when first needed

  // Prepares the media of the frame's inputs at once: a clip takes its frame (decoding it
  // if its reader has not yet) and converts it on a core of its own while the others do
  // theirs; `ground`, if any, straight into `frame` (InputMedia::PrepareInto).
  void PrepareMedia(const Placement* ground, Image& frame) {
    preparing.clear();
    for (const Placement& input : placements) {
      if (input.media != nullptr && input.media->Prepares()) preparing.push_back(&input);
    }
    // One alone gains nothing from a helper: its Frame call does the work.
    if (preparing.size() < 2) return;
    if (!helpers) {
      const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
      helpers = std::make_unique<detail::HelperThreads>(std::min(cores, kMaxPreparingThreads) - 1);
    }
    helpers->Run(static_cast<int>(preparing.size()), [&](int i) {
      const Placement& input = *preparing[static_cast<std::size_t>(i)];
      try {
        if (&input == ground) {
          input.media->PrepareInto(input.seconds, input.size.width, input.size.height, *input.copied, frame);
        } else {
          input.media->Prepare(input.seconds, input.size.width, input.size.height, input.copied);
        }
      } catch (...) {
        // Media keep their failures for Frame (InputMedia::Prepare); one that throws
        // anyway fails there again, on the drawing thread.
      }
    });
  }
};

Renderer::Renderer(Animation animation, std::vector<std::shared_ptr<InputMedia>> media, RenderSettings settings)
    : impl_(std::make_unique<Impl>()) {
  impl_->order = DrawingOrder(animation);
  impl_->animation = std::move(animation);
  impl_->media = std::move(media);
  impl_->settings = settings;
  const std::vector<Track>& tracks = impl_->animation.tracks;
  const std::vector<std::shared_ptr<InputMedia>>& shown = impl_->media;
  for (std::size_t index = 0; index < tracks.size() && !shown.empty(); ++index) {
    const Track& track = tracks[index];
    // RenderInto asks for (time - Start()) * seconds at times up to End().
    if (!track.Empty()) shown[index % shown.size()]->ShownUntil((track.End() - track.Start()) * settings.seconds);
  }
}

namespace {

std::vector<std::shared_ptr<InputMedia>> AsMedia(std::vector<Image> pictures) {
  std::vector<std::shared_ptr<InputMedia>> media;
  for (Image& picture : pictures) media.push_back(PictureMedia(std::move(picture)));
  return media;
}

}  // namespace

Renderer::Renderer(Animation animation, std::vector<Image> pictures, RenderSettings settings)
    : Renderer(std::move(animation), AsMedia(std::move(pictures)), settings) {}

Renderer::Renderer(Renderer&&) noexcept = default;
Renderer& Renderer::operator=(Renderer&&) noexcept = default;
Renderer::~Renderer() = default;

const Animation& Renderer::GetAnimation() const { return impl_->animation; }

const RenderSettings& Renderer::Settings() const { return impl_->settings; }

Image Renderer::Render(double time, int width, int height) {
  if (width < 1 || height < 1 || width > kMaxFrameSide || height > kMaxFrameSide) {
    throw HostError(ErrorKind::kBadValue,
                    "a frame must be 1 to " + std::to_string(kMaxFrameSide) + " pixels wide and high, not " +
                        std::to_string(width) + "x" + std::to_string(height),
                    {.field = "size"});
  }
  Image frame(width, height);
  RenderInto(frame, time);
  return frame;
}

void Renderer::RenderInto(Image& target, double time) {
  const SurfacePtr surface = SurfaceOf(target);
  const ContextPtr context(cairo_create(surface.get()));
  cairo_t* cr = context.get();
  const double width = target.Width();
  const double height = target.Height();

  const std::vector<Track>& tracks = impl_->animation.tracks;
  const std::vector<std::shared_ptr<InputMedia>>& media = impl_->media;
  std::vector<Placement>& placements = impl_->placements;
  placements.clear();
  for (const int index : impl_->order) {
    const Track& track = tracks[static_cast<std::size_t>(index)];
    InputMedia* shown = media.empty() ? nullptr : media[static_cast<std::size_t>(index) % media.size()].get();
    const std::optional<Pose> pose = track.PoseAt(time);
    if (!pose) {
      if (shown != nullptr && !track.Empty()) shown->Suspend();
      continue;
    }
    Placement input;
    input.index = index;
    input.opacity = std::clamp(pose->opacity, 0.0, 1.0);
    input.w = width * pose->scale;
    input.h = height * pose->scale;
    input.cx = width / 2 + pose->posX * width;
    input.cy = height / 2 - pose->posY * height;
    input.rotation = pose->rotation;
    input.still = StandsStill(track, time, *pose);
    // Nothing to see, or nothing Cairo can place (this also rejects NaN).
    if (!(input.opacity > 0) || !(std::abs(input.w) >= kMinExtent && std::abs(input.h) >= kMinExtent)) continue;
    if (!(std::abs(input.w) <= kMaxExtent && std::abs(input.h) <= kMaxExtent && std::abs(input.cx) <= kMaxExtent &&
          std::abs(input.cy) <= kMaxExtent && std::isfinite(input.rotation))) {
      continue;
    }
    if (shown != nullptr) {
      input.media = shown;
      input.seconds = (time - track.Start()) * impl_->settings.seconds;
      input.size = SizeOf(*shown, impl_->settings.fit, input.w, input.h);
      // The device matrix DrawMedia draws with, as RenderInto sets it.
      cairo_matrix_t device;
      cairo_matrix_init_translate(&device, input.cx, input.cy);
      cairo_matrix_rotate(&device, -input.rotation);
      input.copies = CopiesPixels(input, device);
      if (input.copies) {
        input.copied = CopiedPart(input, impl_->settings.fit, target.Width(), target.Height());
      }
    }
    placements.push_back(input);
  }
  const Placement* ground = Ground(placements, target);
  impl_->PrepareMedia(ground, target);
  const bool written = ground != nullptr && ground->media->FrameInto(ground->seconds, ground->size.width,
                                                                     ground->size.height, *ground->copied, target);
  if (written) {
    cairo_surface_mark_dirty(surface.get());
  } else {
    SetColour(cr, kBackground, 1.0);
    cairo_paint(cr);
  }
  for (const Placement& input : placements) {
    if (written && &input == ground) continue;
    cairo_save(cr);
    cairo_translate(cr, input.cx, input.cy);
    cairo_rotate(cr, -input.rotation);  // counter-clockwise on screen, where y grows downwards
    if (input.media == nullptr) {
      DrawCard(cr, input.index, input.w, input.h, input.opacity, std::min(width, height));
    } else {
      DrawMedia(cr, input, impl_->settings.fit);
    }
    cairo_restore(cr);
  }
  CheckStatus(cr);
  cairo_surface_flush(surface.get());
}

void ReleaseDrawingCaches() {
  // The font map holds Cairo fonts and fontconfig patterns: it goes first.
  ReleaseThreadFontMap();
  cairo_debug_reset_static_data();
  FcFini();
}

namespace {

// The layout of a contact sheet: a title line, then a grid of labelled frames about as
// wide as high in cells.
constexpr int kSheetMargin = 12;
constexpr int kSheetTitle = 40;
constexpr int kSheetLabel = 24;

int SheetColumns(int frames) {
  return static_cast<int>(std::ceil(std::sqrt(static_cast<double>(std::max(1, frames)))));
}

}  // namespace

SheetSize ContactSheetSize(int frames, int thumbWidth, int thumbHeight) {
  const std::int64_t count = std::max(1, frames);
  const std::int64_t columns = SheetColumns(frames);
  const std::int64_t rows = (count + columns - 1) / columns;
  return {kSheetMargin + columns * (std::int64_t{thumbWidth} + kSheetMargin),
          kSheetTitle + rows * (std::int64_t{thumbHeight} + kSheetLabel + kSheetMargin)};
}

void CheckContactSheetSize(int frames, int thumbWidth, int thumbHeight) {
  const SheetSize size = ContactSheetSize(frames, thumbWidth, thumbHeight);
  if (size.width > kMaxFrameSide || size.height > kMaxFrameSide) {
    throw HostError(ErrorKind::kBadValue,
                    "a contact sheet of " + std::to_string(std::max(1, frames)) + " frames of " +
                        std::to_string(thumbWidth) + "x" + std::to_string(thumbHeight) + " is " +
                        std::to_string(size.width) + "x" + std::to_string(size.height) + " pixels, more than " +
                        std::to_string(kMaxFrameSide) + " a side",
                    {.file = {}, .field = "size"});
  }
}

Image ContactSheet(Renderer& renderer, const std::vector<double>& times, int thumbWidth, int thumbHeight) {
  const int count = std::max<int>(1, static_cast<int>(times.size()));
  const int columns = SheetColumns(count);
  const int cellWidth = thumbWidth + kSheetMargin;
  const int cellHeight = thumbHeight + kSheetLabel + kSheetMargin;
  CheckContactSheetSize(count, thumbWidth, thumbHeight);
  const SheetSize size = ContactSheetSize(count, thumbWidth, thumbHeight);
  Image sheet(static_cast<int>(size.width), static_cast<int>(size.height));
  sheet.Fill(kSheetBackground);

  const SurfacePtr surface = SurfaceOf(sheet);
  const ContextPtr context(cairo_create(surface.get()));
  cairo_t* cr = context.get();
  const Animation& animation = renderer.GetAnimation();
  // A plug-in's name need not be UTF-8, which Cairo's text requires.
  const std::string title =
      ValidUtf8(animation.info.displayName) + " - " + std::to_string(animation.inputCount) + " inputs";
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 20);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_move_to(cr, kSheetMargin, kSheetTitle - 12);
  cairo_show_text(cr, title.c_str());

  Image thumb(thumbWidth, thumbHeight);
  for (std::size_t i = 0; i < times.size(); ++i) {
    const int x = kSheetMargin + static_cast<int>(i) % columns * cellWidth;
    const int y = kSheetTitle + static_cast<int>(i) / columns * cellHeight;
    renderer.RenderInto(thumb, times[i]);
    const SurfacePtr thumbSurface = SurfaceOf(thumb);
    cairo_set_source_surface(cr, thumbSurface.get(), x, y);
    cairo_paint(cr);
    char label[48];
    std::snprintf(label, sizeof label, "t = %.3f", times[i]);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 15);
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    cairo_move_to(cr, x, y + thumbHeight + 17);
    cairo_show_text(cr, label);
  }
  CheckStatus(cr);
  cairo_surface_flush(surface.get());
  return sheet;
}

}  // namespace montage
