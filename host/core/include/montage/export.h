// Keyframes and sampled poses written as JSON and CSV, every double exact.
#ifndef MONTAGE_EXPORT_H
#define MONTAGE_EXPORT_H

#include <iosfwd>
#include <string>
#include <vector>

#include "montage/animation.h"
#include "montage/core_export.h"

namespace montage {

// The shortest decimal that reads back as the same double ("-0.0" for negative zero, so
// that JSON readers keep its sign); "NaN", "Infinity" and "-Infinity" for the others,
// as JSON writes them and strtod reads them.
MONTAGE_CORE_EXPORT std::string FormatDouble(double value);

// The keyframes as JSON (shape in the README); every finite double in its shortest
// round-trip form, a non-finite one as the string "NaN", "Infinity" or "-Infinity".
// Names that are not UTF-8 have their invalid bytes replaced by U+FFFD.
MONTAGE_CORE_EXPORT void WriteKeyFramesJson(std::ostream& out, const Animation& animation);
// One header row, then one row per keyframe:
// input,keyframe,time,posX,posY,scale,opacity,rotation,aux0,aux1,aux2
MONTAGE_CORE_EXPORT void WriteKeyFramesCsv(std::ostream& out, const Animation& animation);
// The interpolated pose of every input at each of `times`, as JSON (shape in the README).
MONTAGE_CORE_EXPORT void WriteSamplesJson(std::ostream& out, const Animation& animation,
                                          const std::vector<double>& times);

}  // namespace montage

#endif  // MONTAGE_EXPORT_H
