// Drawn frames into BT.709 studio-range yuv420p, the planes MP4 and WebM encoders take.
//
// Each pixel's luma comes from its own colour; each chroma sample from the mean colour of
// the 2x2 block of pixels it stands for (centre siting: the encoder tags the stream so).
// A box of exactly the block keeps a hard edge between two colours sharp: an edge between
// blocks stays exact, one through a block mixes only that block's two pixels, where a
// longer filter (a bilinear 2-to-1) spreads the mix to the samples either side and
// decoders draw it as a fringe.
//
// Values are the exact ones rounded to nearest, in 15-bit fixed point (at most one step
// off where the exact value lies within 1/40 of a half); any grey has chroma 128 exactly.
// SSE2 where the machine has it, the same arithmetic in plain C++ elsewhere and at the
// ends of rows.
//
// Threads: any; the function keeps no state.
#ifndef MONTAGE_VIDEO_YUV420_H
#define MONTAGE_VIDEO_YUV420_H

#include <cstdint>

struct AVFrame;

namespace montage::detail {

// `pixels` (`width` x `height` words 0xAARRGGBB, rows packed; alpha is ignored: drawn
// frames are premultiplied, so their colours are already over black) into the three
// planes of `out`, an allocated AV_PIX_FMT_YUV420P frame of the same size. Odd sizes: the
// last column or row stands for its block alone.
void ToYuv420(const std::uint32_t* pixels, int width, int height, AVFrame& out);

}  // namespace montage::detail

#endif  // MONTAGE_VIDEO_YUV420_H
