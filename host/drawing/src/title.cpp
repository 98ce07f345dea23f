// Title cards' text, laid out with Pango and drawn with Cairo.
#include "montage/title.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cairo_support.h"
#include "font_map.h"
#include "montage/text.h"

namespace montage {

namespace {

// The title's size as a part of the frame's height (or width, when that is smaller); the
// subtitle's size and the gap between them as parts of the title's size.
constexpr double kTitleSize = 0.1;
constexpr double kSubtitleSize = 0.5;
constexpr double kGap = 0.35;
// TitleSafeArea: this part of the frame's width and height stays clear on every side.
constexpr double kSafeMargin = 0.1;
// The smallest scale text is shrunk to, and the steps of the search for the largest
// scale that fits (each halves the interval of the scale's logarithm).
constexpr double kSmallestScale = 1.0 / 64;
constexpr int kFitSteps = 8;

// The shadow, in parts of the title's size: how far it lies down and right of the text
// and how far its blur spreads; and how dark it is.
constexpr double kShadowOffset = 0.03;
constexpr double kShadowSpread = 0.06;
constexpr double kShadowAlpha = 0.75;
// The shadow is blurred at a reduced resolution where the spread is at most this many
// pixels, by three box blurs (close to a Gaussian); scaling it back up smooths it further.
constexpr int kShadowBlurRadius = 2;
constexpr int kShadowBlurPasses = 3;
// What a drawing failure other than memory is: text Cairo could not draw.
constexpr ErrorKind kDrawingFailed = ErrorKind::kBadValue;

constexpr char kFamily[] = "DejaVu Sans";
// Scripts set in a font of their own rather than in kFamily, where kFamily covers them.
struct ScriptFamily {
  PangoScript script;
  const char* family;
};
constexpr ScriptFamily kScriptFamilies[] = {{PANGO_SCRIPT_ARABIC, "Noto Sans Arabic"}};

template <auto Free>
struct Release {
  template <typename T>
  void operator()(T* object) const {
    Free(object);
  }
};
using PangoContextPtr = std::unique_ptr<PangoContext, Release<g_object_unref>>;
using LayoutPtr = std::unique_ptr<PangoLayout, Release<g_object_unref>>;
using AttrListPtr = std::unique_ptr<PangoAttrList, Release<pango_attr_list_unref>>;
using FontDescriptionPtr = std::unique_ptr<PangoFontDescription, Release<pango_font_description_free>>;
using LayoutIterPtr = std::unique_ptr<PangoLayoutIter, Release<pango_layout_iter_free>>;
using ScriptIterPtr = std::unique_ptr<PangoScriptIter, Release<pango_script_iter_free>>;
using FontOptionsPtr = std::unique_ptr<cairo_font_options_t, Release<cairo_font_options_destroy>>;

// `text` as it is drawn: without whitespace at either end, valid UTF-8 line by line, the
// lines joined by '\n'.
std::string DrawnText(std::string_view text) {
  constexpr std::string_view kWhitespace = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kWhitespace);
  if (first == std::string_view::npos) return {};
  text = text.substr(first, text.find_last_not_of(kWhitespace) + 1 - first);
  std::string drawn;
  for (;;) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    drawn += ValidUtf8(line);
    if (end == std::string_view::npos) return drawn;
    drawn += '\n';
    text.remove_prefix(end + 1);
  }
}

// A Pango context on the calling thread's font map, with the font options of video:
// greyscale antialiasing, no hinting, and glyph positions that scale exactly with the
// size (so that a layout measured at one scale is the layout drawn at another).
PangoContextPtr TextContext() {
  PangoContextPtr context(pango_font_map_create_context(ThreadFontMap()));
  const FontOptionsPtr options(cairo_font_options_create());
  cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context.get(), options.get());
  pango_context_set_round_glyph_positions(context.get(), FALSE);
  return context;
}

// One paragraph block (the title or the subtitle) and where it is drawn.
struct Part {
  LayoutPtr layout;
  PangoWeight weight = PANGO_WEIGHT_NORMAL;
  double size = 1;  // its size at scale 1, in title sizes
  double x = 0;     // its layout's top left corner on the frame
  double y = 0;
};

Part MakePart(PangoContext* context, const std::string& text, PangoWeight weight, double size) {
  Part part{LayoutPtr(pango_layout_new(context)), weight, size};
  PangoLayout* layout = part.layout.get();
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
  pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_auto_dir(layout, TRUE);
  const AttrListPtr attributes(pango_attr_list_new());
  const ScriptIterPtr scripts(pango_script_iter_new(text.c_str(), static_cast<int>(text.size())));
  do {
    const char* start = nullptr;
    const char* end = nullptr;
    PangoScript script = PANGO_SCRIPT_COMMON;
    pango_script_iter_get_range(scripts.get(), &start, &end, &script);
    for (const ScriptFamily& entry : kScriptFamilies) {
      if (entry.script != script) continue;
      PangoAttribute* family = pango_attr_family_new(entry.family);
      family->start_index = static_cast<guint>(start - text.c_str());
      family->end_index = static_cast<guint>(end - text.c_str());
      pango_attr_list_insert(attributes.get(), family);
    }
  } while (pango_script_iter_next(scripts.get()));
  pango_layout_set_attributes(layout, attributes.get());
  return part;
}

// Lays `part` out at `size` pixels, wrapped to `width` pixels (-1: not wrapped).
void SetSize(const Part& part, double size, double width) {
  const FontDescriptionPtr font(pango_font_description_new());
  pango_font_description_set_family_static(font.get(), kFamily);
  pango_font_description_set_weight(font.get(), part.weight);
  pango_font_description_set_absolute_size(font.get(), std::max(1.0, std::round(size * PANGO_SCALE)));
  pango_layout_set_font_description(part.layout.get(), font.get());
  pango_layout_set_width(part.layout.get(), width < 0 ? -1 : static_cast<int>(std::max(1.0, width * PANGO_SCALE)));
}

struct Box {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};

// The title and subtitle that are not empty, in that order.
std::vector<Part> MakeParts(PangoContext* context, const TitleText& text) {
  std::vector<Part> parts;
  const std::string title = DrawnText(text.title);
  const std::string subtitle = DrawnText(text.subtitle);
  if (!title.empty()) parts.push_back(MakePart(context, title, PANGO_WEIGHT_BOLD, 1));
  if (!subtitle.empty()) parts.push_back(MakePart(context, subtitle, PANGO_WEIGHT_NORMAL, kSubtitleSize));
  return parts;
}

// The shadow of text whose title is `titleSize` pixels: its offset down and right, the
// resolution its blur is drawn at (in parts of the frame's) and the blur's radius there.
struct Shadow {
  explicit Shadow(double titleSize)
      : offset(kShadowOffset * titleSize),
        resolution(std::min(1.0, kShadowBlurRadius / (kShadowSpread * titleSize))),
        radius(std::max(1, static_cast<int>(std::lround(kShadowSpread * titleSize * resolution)))),
        // The blur reaches its radius per pass, and scaling up by bilinear filtering one
        // small pixel further.
        reach(offset + (radius * kShadowBlurPasses + 1) / resolution) {}

  double offset;
  double resolution;
  int radius;
  double reach;  // how far the shadow may reach beyond the text on any side, in frame pixels
};

// Title text arranged on a frame: where each part lies, and the box its ink fills.
struct Arrangement {
  std::vector<Part> parts;
  double titleSize = 0;
  Box ink;
};

// `rectangle` (in Pango units) in pixels, moved by (x, y).
Box PixelBox(const PangoRectangle& rectangle, double x, double y) {
  const double scale = PANGO_SCALE;
  return {x + rectangle.x / scale, y + rectangle.y / scale, x + (rectangle.x + rectangle.width) / scale,
          y + (rectangle.y + rectangle.height) / scale};
}

// Lays `parts` out at `scale` times their full size on a `width` x `height` frame,
// centred, and tells whether they fit inside `safe` with their shadow.
bool Arrange(Arrangement& arrangement, double scale, int width, int height, const PixelRect& safe) {
  const double titleSize = kTitleSize * std::min(width, height) * scale;
  const double reach = Shadow(titleSize).reach;
  const double wrap = std::max(1.0, safe.width - 2 * reach);
  arrangement.titleSize = titleSize;
  // Stacked and centred by the lines' logical extents (their line heights).
  std::vector<PangoRectangle> inks;
  double blockHeight = 0;
  for (Part& part : arrangement.parts) {
    SetSize(part, part.size * titleSize, wrap);
    PangoRectangle ink;
    PangoRectangle logical;
    pango_layout_get_extents(part.layout.get(), &ink, &logical);
    if (!inks.empty()) blockHeight += kGap * titleSize;
    part.x = width / 2.0 - wrap / 2;
    part.y = blockHeight;
    blockHeight += static_cast<double>(logical.height) / PANGO_SCALE;
    inks.push_back(ink);
  }
  const double top = height / 2.0 - blockHeight / 2;
  for (Part& part : arrangement.parts) part.y += top;
  // Fitted by their ink, which may reach past the lines' boxes (and is empty for spaces).
  Box box{width / 2.0, height / 2.0, width / 2.0, height / 2.0};
  bool empty = true;
  for (std::size_t i = 0; i < inks.size(); ++i) {
    if (inks[i].width <= 0 || inks[i].height <= 0) continue;
    const Box ink = PixelBox(inks[i], arrangement.parts[i].x, arrangement.parts[i].y);
    box = empty ? ink
                : Box{std::min(box.left, ink.left), std::min(box.top, ink.top), std::max(box.right, ink.right),
                      std::max(box.bottom, ink.bottom)};
    empty = false;
  }
  arrangement.ink = box;
  return box.left - reach >= safe.x && box.top - reach >= safe.y && box.right + reach <= safe.x + safe.width &&
         box.bottom + reach <= safe.y + safe.height;
}

// Arranges `parts` at the largest scale (up to 1) at which they fit `safe`, found to a
// step of about 1.6 %; at the smallest scale when none fits.
Arrangement FitToArea(std::vector<Part> parts, int width, int height, const PixelRect& safe) {
  Arrangement arrangement{std::move(parts), 0, {}};
  if (Arrange(arrangement, 1, width, height, safe)) return arrangement;
  double fits = kSmallestScale;
  if (Arrange(arrangement, fits, width, height, safe)) {
    double tooLarge = 1;
    for (int step = 0; step < kFitSteps; ++step) {
      const double scale = std::sqrt(fits * tooLarge);
      if (Arrange(arrangement, scale, width, height, safe)) {
        fits = scale;
      } else {
        tooLarge = scale;
      }
    }
  }
  Arrange(arrangement, fits, width, height, safe);
  return arrangement;
}

void ShowParts(cairo_t* cr, const std::vector<Part>& parts) {
  for (const Part& part : parts) {
    cairo_move_to(cr, part.x, part.y);
    pango_cairo_show_layout(cr, part.layout.get());
  }
}

// One pass of a box blur of `radius` over the `count` values `step` bytes apart from
// `line`, taking values beyond either end as zero.
void BlurLine(std::uint8_t* line, int count, std::ptrdiff_t step, int radius, std::vector<int>& copy) {
  copy.assign(static_cast<std::size_t>(count), 0);
  for (int i = 0; i < count; ++i) copy[static_cast<std::size_t>(i)] = line[i * step];
  const int window = 2 * radius + 1;
  int sum = 0;
  for (int i = 0; i < std::min(radius, count); ++i) sum += copy[static_cast<std::size_t>(i)];
  for (int i = 0; i < count; ++i) {
    if (i + radius < count) sum += copy[static_cast<std::size_t>(i + radius)];
    line[i * step] = static_cast<std::uint8_t>((sum + window / 2) / window);
    if (i >= radius) sum -= copy[static_cast<std::size_t>(i - radius)];
  }
}

// Blurs the alpha mask `mask` (CAIRO_FORMAT_A8) in place by boxes of `radius`.
void BlurMask(cairo_surface_t* mask, int radius) {
  cairo_surface_flush(mask);
  std::uint8_t* data = cairo_image_surface_get_data(mask);
  const int width = cairo_image_surface_get_width(mask);
  const int height = cairo_image_surface_get_height(mask);
  const int stride = cairo_image_surface_get_stride(mask);
  std::vector<int> copy;
  for (int pass = 0; pass < kShadowBlurPasses; ++pass) {
    for (int y = 0; y < height; ++y) BlurLine(data + std::ptrdiff_t{y} * stride, width, 1, radius, copy);
    for (int x = 0; x < width; ++x) BlurLine(data + x, height, stride, radius, copy);
  }
  cairo_surface_mark_dirty(mask);
}

// Draws the soft shadow of the arranged text over `region` of the frame: the text's
// shape drawn small, blurred there, and scaled back up.
void DrawShadow(cairo_t* cr, const Arrangement& arrangement, const Box& region) {
  const Shadow shadow(arrangement.titleSize);
  const double k = shadow.resolution;
  const int width = std::max(1, static_cast<int>(std::ceil((region.right - region.left) * k)));
  const int height = std::max(1, static_cast<int>(std::ceil((region.bottom - region.top) * k)));
  const SurfacePtr mask(cairo_image_surface_create(CAIRO_FORMAT_A8, width, height));
  {
    const ContextPtr context(cairo_create(mask.get()));
    cairo_scale(context.get(), k, k);
    cairo_translate(context.get(), shadow.offset - region.left, shadow.offset - region.top);
    ShowParts(context.get(), arrangement.parts);
    CheckStatus(context.get(), kDrawingFailed);
  }
  BlurMask(mask.get(), shadow.radius);
  cairo_save(cr);
  cairo_translate(cr, region.left, region.top);
  cairo_scale(cr, 1 / k, 1 / k);
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(mask.get());
  cairo_pattern_set_filter(pattern, CAIRO_FILTER_BILINEAR);
  cairo_set_source_rgba(cr, 0, 0, 0, kShadowAlpha);
  cairo_mask(cr, pattern);
  cairo_pattern_destroy(pattern);
  cairo_restore(cr);
}

}  // namespace

PixelRect TitleSafeArea(int width, int height) {
  const int x = static_cast<int>(std::lround(width * kSafeMargin));
  const int y = static_cast<int>(std::lround(height * kSafeMargin));
  return {x, y, std::max(0, width - 2 * x), std::max(0, height - 2 * y)};
}

void DrawTitle(Image& frame, const TitleText& text, double opacity) {
  if (!(opacity > 0) || frame.Width() == 0 || frame.Height() == 0) return;
  const PangoContextPtr context = TextContext();
  std::vector<Part> parts = MakeParts(context.get(), text);
  if (parts.empty()) return;
  const PixelRect safe = TitleSafeArea(frame.Width(), frame.Height());
  const Arrangement arrangement = FitToArea(std::move(parts), frame.Width(), frame.Height(), safe);

  const SurfacePtr surface = SurfaceOf(frame);
  const ContextPtr drawing(cairo_create(surface.get()));
  cairo_t* cr = drawing.get();
  // Nothing leaves the safe area; and the layer the text and its shadow are composed in
  // (to fade them as one) covers only what they can reach.
  const double reach = Shadow(arrangement.titleSize).reach;
  const Box& ink = arrangement.ink;
  const Box region{std::max<double>(safe.x, std::floor(ink.left - reach)),
                   std::max<double>(safe.y, std::floor(ink.top - reach)),
                   std::min<double>(safe.x + safe.width, std::ceil(ink.right + reach)),
                   std::min<double>(safe.y + safe.height, std::ceil(ink.bottom + reach))};
  if (!(region.left < region.right && region.top < region.bottom)) return;
  cairo_rectangle(cr, region.left, region.top, region.right - region.left, region.bottom - region.top);
  cairo_clip(cr);
  cairo_push_group(cr);
  DrawShadow(cr, arrangement, region);
  cairo_set_source_rgb(cr, 1, 1, 1);
  ShowParts(cr, arrangement.parts);
  cairo_pop_group_to_source(cr);
  cairo_paint_with_alpha(cr, std::min(opacity, 1.0));
  CheckStatus(cr, kDrawingFailed);
  cairo_surface_flush(surface.get());
}

std::vector<std::string> MissingGlyphs(const TitleText& text) {
  const PangoContextPtr context = TextContext();
  std::vector<std::string> missing;
  for (const Part& part : MakeParts(context.get(), text)) {
    // Which font shows a character does not depend on the size; any will do.
    SetSize(part, 32, -1);
    // Pango draws a character no font has as a box: the unknown glyph of that character.
    std::vector<std::pair<int, gunichar>> found;  // byte offset, character
    const LayoutIterPtr runs(pango_layout_get_iter(part.layout.get()));
    do {
      const PangoLayoutRun* run = pango_layout_iter_get_run_readonly(runs.get());
      if (run == nullptr) continue;
      for (int i = 0; i < run->glyphs->num_glyphs; ++i) {
        const PangoGlyph glyph = run->glyphs->glyphs[i].glyph;
        if ((glyph & PANGO_GLYPH_UNKNOWN_FLAG) == 0 || glyph == PANGO_GLYPH_INVALID_INPUT) continue;
        found.emplace_back(run->item->offset + run->glyphs->log_clusters[i], glyph & ~PANGO_GLYPH_UNKNOWN_FLAG);
      }
    } while (pango_layout_iter_next_run(runs.get()));
    // Runs come in visual order; right-to-left text has its characters reversed.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [offset, character] : found) {
      char utf8[6];
      const std::string name(utf8, static_cast<std::size_t>(g_unichar_to_utf8(character, utf8)));
      if (std::find(missing.begin(), missing.end(), name) == missing.end()) missing.push_back(name);
    }
  }
  return missing;
}

}  // namespace montage
