// The drawing library's one PNG encoder (libpng), behind Image::WritePng, the timeline
// chart's PNG and EncodePng: a picture as a PNG file's bytes, handed to a sink as they
// are made. Opaque pictures are written as 8-bit RGB, others as 8-bit RGBA, not
// premultiplied, so that reading the file back gives the same pixels wherever they are
// opaque (a translucent pixel may move by a rounding step).
#ifndef MONTAGE_DRAWING_PNG_WRITER_H
#define MONTAGE_DRAWING_PNG_WRITER_H

#include <cstddef>
#include <functional>

#include "montage/drawing.h"

namespace montage::pictures {

enum class PngCompression {
  kDefault,  // zlib's default level: files that are kept
  kFast,     // level 3: pictures sent once and looked at, where speed matters more
};

// Encodes `picture` (not empty) and hands the bytes to `write`. What `write` throws is
// thrown again once libpng has let go (it cannot pass through libpng's C code). Throws
// HostError "cannot encode PNG: ..." when libpng fails.
using PngSink = std::function<void(const unsigned char* data, std::size_t size)>;
void WritePng(const Image& picture, PngCompression compression, const PngSink& write);

}  // namespace montage::pictures

#endif  // MONTAGE_DRAWING_PNG_WRITER_H
