// The encoder alone: every frame of a video drawn and converted beforehand as WriteVideo
// converts it, kept in memory, then fed through the same encoder and muxer (VideoFile)
// with the same settings, sound included: what encoding costs on that content, apart
// from drawing and conversion. Programs that use it link montage_video_objects.
//
// Threads: the calling thread draws and converts; the encoder runs its own threads.
// Memory: the converted frames of the whole video at once (about 830 MB for 20 s of
// 1280x720 at 30 frames per second).
#ifndef MONTAGE_BENCH_VIDEO_ENCODER_ALONE_H
#define MONTAGE_BENCH_VIDEO_ENCODER_ALONE_H

#include <chrono>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "../processor_time.h"
#include "frame_converter.h"
#include "montage/drawing.h"
#include "montage/video_writer.h"
#include "video_file.h"

// Draws frame `index` of the video into `image` (of the settings' size).
using DrawFrame = std::function<void(int index, montage::Image& image)>;

// Every frame of a video of `settings`, drawn by `draw` and converted as WriteVideo
// converts it (a GIF's palette made first from its sample). `file` names the video the
// converter is told of; nothing is written to it.
inline std::vector<montage::detail::FramePtr> ConvertedFrames(const std::filesystem::path& file,
                                                              const montage::VideoSettings& settings,
                                                              const DrawFrame& draw) {
  montage::Image image(settings.width, settings.height);
  montage::detail::FrameConverter converter(file, settings);
  const std::vector<int> sample = converter.PaletteSample();
  for (const int index : sample) {
    draw(index, image);
    converter.AddPaletteSample(image);
  }
  if (!sample.empty()) converter.MakePalette();
  std::vector<montage::detail::FramePtr> converted;
  for (int index = 0; index < settings.frameCount; ++index) {
    draw(index, image);
    converted.push_back(converter.Convert(image, index));
  }
  return converted;
}

struct EncoderRun {
  double seconds = 0;           // on the clock
  double processorSeconds = 0;  // of the whole process: the encoder's threads included
  double fileBytes = 0;
};

// Writes `frames` (from ConvertedFrames with the same settings) as the video `file` with
// `settings`, timed; the file is removed afterwards.
inline EncoderRun EncodeAlone(const std::filesystem::path& file, const montage::VideoSettings& settings,
                              const std::vector<montage::detail::FramePtr>& frames) {
  EncoderRun run;
  const Span span;
  montage::detail::VideoFile video(file, settings);
  for (const montage::detail::FramePtr& frame : frames) video.Encode(montage::detail::CloneFrame(*frame));
  video.Finish();
  video.Commit();
  run.seconds = span.Seconds();
  run.processorSeconds = span.Processor();
  run.fileBytes = static_cast<double>(std::filesystem::file_size(file));
  std::filesystem::remove(file);
  return run;
}

#endif  // MONTAGE_BENCH_VIDEO_ENCODER_ALONE_H
