// Drawn frames turned into what a format's encoder takes (its profile's pixel layout):
//   kYuv420p  BT.709 studio-range yuv420p (yuv420.h);
//   kPalette  one palette of up to 256 colours made for the clip with libimagequant from
//             a sample of up to 32 frames spread over it, every frame mapped onto it
//             with light ordered dithering (a pixel keeps its index while its colour
//             stays the same);
//   kDrawn    the drawn pixels themselves.
// Every frame is made opaque first: each pixel its premultiplied colour over black.
//
// Use: for a palette, draw the frames PaletteSample names, AddPaletteSample each in
// order and MakePalette; then Convert every frame in order (a palette's mapping keeps the
// indices of pixels unchanged since the frame before).
//
// Errors are HostErrors naming the file being written: kOutOfMemory when memory runs out,
// kCannotWrite otherwise.
//
// Determinism: the same frames give the same palette and indices on any machine:
// libimagequant runs on the calling thread alone (its OpenMP team is limited to one
// thread for this thread), so that neither its results nor its share of the cores follow
// the machine's number of cores.
//
// Threads: one thread at a time (the video writer's converter thread).
#ifndef MONTAGE_VIDEO_FRAME_CONVERTER_H
#define MONTAGE_VIDEO_FRAME_CONVERTER_H

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "ffmpeg_support.h"
#include "montage/drawing.h"
#include "video_profile.h"

struct liq_attr;
struct liq_histogram;
struct liq_result;
struct liq_image;

namespace montage::detail {

class FrameConverter {
 public:
  // Converts frames of `settings` (which passed CheckVideoSettings) for the file `file`.
  FrameConverter(const std::filesystem::path& file, const VideoSettings& settings);
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  // The frames, ascending, whose colours make the palette; empty for layouts without one.
  [[nodiscard]] std::vector<int> PaletteSample() const;
  void AddPaletteSample(const Image& frame);
  void MakePalette();

  // Frame `index` (drawn into `frame`, which may be reused once this returns) converted,
  // with its index as pts.
  FramePtr Convert(const Image& frame, int index);

 private:
  struct LiqRelease {
    void operator()(liq_attr* attr) const;
    void operator()(liq_histogram* histogram) const;
    void operator()(liq_result* result) const;
    void operator()(liq_image* image) const;
  };
  using ImagePtr = std::unique_ptr<liq_image, LiqRelease>;

  [[noreturn]] void Failed(const std::string& reason, ErrorKind kind = ErrorKind::kCannotWrite) const;
  // Throws for a libimagequant error `code` while `doing` ("make the palette").
  void Check(int code, const char* doing) const;
  // The sample frame's opaque colours as a libimagequant picture of rgba_ (valid until the
  // next call), each colour marked in sampled_.
  ImagePtr Colours(const Image& frame);
  // The frame as palette indices, with the palette in data[1].
  FramePtr Mapped(const Image& frame);
  // The colour the sample showed nearest r, g, b within kSnap levels a channel (itself if
  // the sample showed it or none is that near), as 0xRRGGBB.
  [[nodiscard]] std::uint32_t SampledNear(int r, int g, int b) const;
  // The index of the palette colour nearest the middle of lookup cell `cell`.
  std::uint8_t Nearest(std::uint32_t cell);

  std::filesystem::path file_;
  VideoSettings settings_;
  const VideoProfile& profile_;
  std::unique_ptr<liq_attr, LiqRelease> options_;
  std::unique_ptr<liq_histogram, LiqRelease> histogram_;  // the sample's colours, until MakePalette
  std::vector<std::uint32_t> rgba_;                       // one sample frame's colours, reused
  std::vector<std::uint64_t> sampled_;                    // a bit for every colour (0xRRGGBB) the sample showed
  // The palette from MakePalette on, as the encoder takes it (colourCount_ 0 before).
  std::array<std::uint32_t, 256> colours_{};
  int colourCount_ = 0;
  // Palette index by lookup cell (see Mapped), kNotLookedUp until first needed.
  std::vector<std::uint16_t> nearest_;
  // The frame mapped last and its indices, row after row.
  std::vector<std::uint32_t> lastFrame_;
  std::vector<std::uint8_t> lastIndices_;
};

}  // namespace montage::detail

#endif  // MONTAGE_VIDEO_FRAME_CONVERTER_H
