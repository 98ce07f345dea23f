// Text from plug-ins made safe where it goes. Names come from plug-ins as bytes: they
// may not be UTF-8, carry control characters, or look like paths.
#ifndef MONTAGE_TEXT_H
#define MONTAGE_TEXT_H

#include <string>
#include <string_view>

#include "montage/core_export.h"

namespace montage {

// For a terminal: valid UTF-8 as it is, every other byte, control characters (C0, DEL
// and C1: escape codes among them) and backslash as \xNN (backslash as \\), so nothing
// a plug-in names can move the cursor or change colours.
[[nodiscard]] MONTAGE_CORE_EXPORT std::string PrintableText(std::string_view text);
// For text drawn or written as UTF-8 (pictures, JSON): valid UTF-8 as it is, every
// invalid byte and every control character (C0, DEL, C1) as U+FFFD.
[[nodiscard]] MONTAGE_CORE_EXPORT std::string ValidUtf8(std::string_view text);
// A file name for `text` (a template's name): letters, digits, '-', '_' and '.' are
// kept, every other byte becomes '_', and leading dots are dropped; at most 100 bytes;
// "template" when nothing is left. Never a path, never hidden, never "." or "..".
[[nodiscard]] MONTAGE_CORE_EXPORT std::string SafeFileName(std::string_view text);

}  // namespace montage

#endif  // MONTAGE_TEXT_H
