// One video file being written from converted frames: the output file and its muxer
// (output_muxer.h), the video stream's encoder (video_encoder.h) and the soundtrack
// (soundtrack.h), the sound written up to the end of each frame as the frames come, so
// that the muxer interleaves the two with little held back. WriteVideo (video_writer.cpp)
// drives it from its encoder thread; the video benchmarks drive it directly to measure
// the encoder alone.
//
// Use: construct; Encode every converted frame in order; Finish; Commit. An object
// destroyed before Commit leaves no file behind.
//
// Threads: one thread at a time.
#ifndef MONTAGE_VIDEO_VIDEO_FILE_H
#define MONTAGE_VIDEO_VIDEO_FILE_H

#include <filesystem>
#include <memory>

#include "ffmpeg_support.h"
#include "output_muxer.h"
#include "video_encoder.h"

namespace montage::detail {

class Soundtrack;

class VideoFile {
 public:
  // Opens the soundtrack (checked before anything is written), the temporary file beside
  // `file`, the encoders and the muxer, and writes the file's header. `settings` must
  // have passed CheckVideoSettings. Throws HostError naming the file.
  VideoFile(const std::filesystem::path& file, const VideoSettings& settings);
  VideoFile(const VideoFile&) = delete;
  VideoFile& operator=(const VideoFile&) = delete;
  ~VideoFile();

  // Encodes one converted frame (pts: its index) and writes what is ready, the sound up
  // to the frame's end included.
  void Encode(FramePtr frame);
  // Drains the encoders, writes the trailer and checks that every byte reached the file.
  void Finish();
  // Renames the complete file into place.
  void Commit();

 private:
  std::unique_ptr<Soundtrack> soundtrack_;
  OutputMuxer muxer_;
  VideoEncoder video_;
};

}  // namespace montage::detail

#endif  // MONTAGE_VIDEO_VIDEO_FILE_H
