// The video stream of a file being written: the format's encoder (libavcodec), opened
// with the options of its profile row and the quality mapped onto its own scale, its
// stream in the muxer, and the packets it makes written into the muxer.
//
// Errors are HostErrors of kind kCannotWrite naming the file: "cannot write FILE: the
// H.264 encoder failed: ...".
//
// Threads: one thread at a time.
#ifndef MONTAGE_VIDEO_VIDEO_ENCODER_H
#define MONTAGE_VIDEO_VIDEO_ENCODER_H

#include "ffmpeg_support.h"
#include "output_muxer.h"
#include "video_profile.h"

namespace montage::detail {

class VideoEncoder {
 public:
  // Opens the encoder of `settings.format` for frames in its profile's pixel layout and
  // adds its stream to `muxer` (before the muxer's header). `settings` must have passed
  // CheckVideoSettings; `muxer` must outlive the encoder.
  VideoEncoder(const VideoSettings& settings, OutputMuxer& muxer);
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  // The time base of the frames it takes: frame k has pts k.
  [[nodiscard]] AVRational TimeBase() const;
  // Encodes one converted frame and writes the packets that are ready.
  void Encode(const AVFrame& frame);
  // Drains the encoder into the muxer.
  void Finish();

 private:
  void Send(const AVFrame* frame);

  const VideoProfile& profile_;
  OutputMuxer& muxer_;
  CodecContextPtr encoder_;
  AVStream* stream_ = nullptr;
  PacketPtr packet_;
};

}  // namespace montage::detail

#endif  // MONTAGE_VIDEO_VIDEO_ENCODER_H
