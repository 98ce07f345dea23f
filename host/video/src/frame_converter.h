// Drawn frames turned into what a format's encoder takes (its profile's pixel layout):
//   kYuv420p  BT.709 studio-range yuv420p (yuv420.h);
//   kPalette  one palette of up to 256 colours made for the clip from a sample of up to
//             32 frames spread over it (palettegen), every frame mapped onto it with
//             ordered dithering (paletteuse);
//   kDrawn    the drawn pixels themselves.
// Every frame is made opaque first: each pixel its premultiplied colour over black.
//
// Use: for a palette, draw the frames PaletteSample names, AddPaletteSample each in
// order and MakePalette; then Convert every frame in order and EndConversion. Convert
// hands what is ready to its `emit`: usually the frame just given, sometimes nothing yet
// (a filter holding it back) or more.
//
// Errors are HostErrors of kind kCannotWrite naming the file being written.
//
// Threads: one thread at a time (the video writer's converter thread).
#ifndef MONTAGE_VIDEO_FRAME_CONVERTER_H
#define MONTAGE_VIDEO_FRAME_CONVERTER_H

#include <filesystem>
#include <functional>
#include <vector>

#include "ffmpeg_support.h"
#include "montage/drawing.h"
#include "video_profile.h"

struct AVFilterContext;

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

  using Emit = std::function<void(FramePtr frame)>;
  // Converts frame `index` (drawn into `frame`, which may be reused once this returns)
  // and hands what is ready to `emit`, each with its index as pts.
  void Convert(const Image& frame, int index, const Emit& emit);
  // Hands over the frames still held back.
  void EndConversion(const Emit& emit);

 private:
  [[noreturn]] void Failed(const std::string& reason, int code = 0) const;
  [[noreturn]] void PaletteFailed(int code) const;
  void TakeMapped(const Emit& emit);

  std::filesystem::path file_;
  VideoSettings settings_;
  const VideoProfile& profile_;
  AVRational timeBase_;
  FilterGraphPtr paletteGraph_;  // palettegen while the sample comes, then paletteuse
  AVFilterContext* paletteSource_ = nullptr;
  AVFilterContext* paletteSink_ = nullptr;
  AVFilterContext* frameSource_ = nullptr;
  AVFilterContext* frameSink_ = nullptr;
};

}  // namespace montage::detail

#endif  // MONTAGE_VIDEO_FRAME_CONVERTER_H
