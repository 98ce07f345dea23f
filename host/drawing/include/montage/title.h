// The text of title cards: a title and a subtitle set over a frame with Pango and Cairo,
// in any language and script.
//
// Look
//   The text is centred on the frame, whatever the frame holds staying as its background:
//   the title in bold, its size a tenth of the frame's height (or of its width, when the
//   frame is taller than wide), the subtitle half as large below it; white with a soft
//   dark shadow beneath, so that it reads over any picture. Every line is centred.
//
// Fitting
//   The text stays inside TitleSafeArea. Lines are wrapped to its width, between words
//   where there are spaces and between characters where a word or a script has none;
//   when the wrapped text is still too large, title and subtitle shrink together, down
//   to a sixty-fourth of their size. What does not fit even then is cut at the safe
//   area's edge: nothing is ever drawn outside it.
//
// Scripts and fonts
//   The typeface is DejaVu Sans; Arabic is set in Noto Sans Arabic, and characters those
//   fonts lack come from whatever font fontconfig finds for them (Droid Sans Fallback for
//   Chinese and Japanese). Each line (paragraph) runs in the direction of its first
//   strong character, so Arabic and Hebrew lines run right to left, and mixed text is
//   ordered by the Unicode bidirectional algorithm. A character no installed font has
//   would be drawn as a box: MissingGlyphs names such characters beforehand.
//
// Text
//   Title and subtitle are UTF-8; '\n' ends a line ("\r\n" too), and whitespace at the
//   start and end is dropped. Bytes that are not UTF-8 and the control characters
//   montage::ValidUtf8 (montage/text.h) replaces are drawn as U+FFFD. Text is never
//   markup.
//
// Threads
//   As a Renderer's drawing: the functions may run on several threads at once, on
//   different frames. Each thread lays text out with a Pango font map of its own (the
//   fonts it opened), made on first use and let go when the thread ends, or, the calling
//   thread's, by ReleaseDrawingCaches (montage/drawing.h).
#ifndef MONTAGE_TITLE_H
#define MONTAGE_TITLE_H

#include <string>
#include <vector>

#include "montage/drawing.h"
#include "montage/drawing_export.h"

namespace montage {

struct TitleText {
  std::string title;     // UTF-8, one or more lines; may be empty
  std::string subtitle;  // UTF-8; may be empty
};

// The part of a `width` x `height` frame that title text stays inside: the frame less a
// tenth of its width at the left and the right and a tenth of its height at the top and
// the bottom, rounded to whole pixels.
[[nodiscard]] MONTAGE_DRAWING_EXPORT PixelRect TitleSafeArea(int width, int height);

// Draws `text` over `frame` as described at the top, faded to `opacity` (0..1; larger
// values draw at 1, and 0 or NaN draws nothing). Empty text draws nothing, and so does
// an empty (0 x 0) frame. Throws HostError: kOutOfMemory when memory runs out, kBadValue
// should Cairo fail otherwise.
MONTAGE_DRAWING_EXPORT void DrawTitle(Image& frame, const TitleText& text, double opacity);

// The characters of `text` that no installed font can show (DrawTitle would draw them
// as boxes), each once, as UTF-8, in the order they first appear, the title's before the
// subtitle's: what a program warns about before it renders a title. Empty when every
// character can be shown.
[[nodiscard]] MONTAGE_DRAWING_EXPORT std::vector<std::string> MissingGlyphs(const TitleText& text);

}  // namespace montage

#endif  // MONTAGE_TITLE_H
