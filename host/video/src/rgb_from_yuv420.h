// Clip frames into the renderer's pixels: yuv420p, studio or full range, through any of
// the colour matrices libswscale knows (its coefficient tables, sws_getCoefficients), into
// opaque 0xAARRGGBB words, written straight into the rows of an Image. Each chroma
// sample serves the 2x2 block of pixels it stands for, as swscale's own conversion of
// frames it does not scale; what swscale cannot do is write rows packed end to end
// without storing past their ends, so its output had to be copied once more.
//
// Arithmetic: each term in 16-bit fixed point with four fractional bits (coefficients
// with 13 or 14), the sum rounded to nearest and clamped to 0..255: within one step of
// the exact value; black and white of either range come out as 0 and 255, and a grey
// (chroma 128) as a grey. SSE2 where the machine has it, the same arithmetic in plain
// C++ elsewhere and at the ends of rows.
//
// Threads: any; the function keeps no state.
#ifndef MONTAGE_VIDEO_RGB_FROM_YUV420_H
#define MONTAGE_VIDEO_RGB_FROM_YUV420_H

#include <cstdint>

#include "montage/drawing.h"

namespace montage::detail {

// How Y, U and V turn into R, G and B: swscale's table of four 16.16 coefficients (red
// from V, blue from U, green from U, green from V, for studio-range chroma) and the range
// of the samples.
struct YuvMatrix {
  const int* coefficients = nullptr;  // 4 values, as sws_getCoefficients gives them
  bool fullRange = false;             // Y and chroma over 0..255 (else 16..235 and 16..240)
};

// `width` x `height` pixels from the Y, U and V planes `planes` (rows `strides` bytes
// apart; U and V of (width + 1) / 2 x (height + 1) / 2 samples) into `out`, rows
// `outStride` pixels apart (at least `width`).
void RgbFromYuv420(const std::uint8_t* const planes[3], const int strides[3], int width, int height,
                   const YuvMatrix& matrix, std::uint32_t* out, int outStride);

// The pixels `rect` of a picture whose planes (as above) begin at its pixel (`planesX`,
// `planesY`), both even, into `out` (the rect's first pixel at its start): as the whole
// converted, also where the rect begins at an odd row or column, whose pixels share
// their chroma samples with pixels outside it.
void RgbFromYuv420Rect(const std::uint8_t* const planes[3], const int strides[3], int planesX, int planesY,
                       PixelRect rect, const YuvMatrix& matrix, std::uint32_t* out, int outStride);

}  // namespace montage::detail

#endif  // MONTAGE_VIDEO_RGB_FROM_YUV420_H
