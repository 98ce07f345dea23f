// The sound of a video file: its mix (sound_mixer.h) encoded (AAC or Opus, 48000 Hz
// stereo) into the video's muxer as the frames are written, so that the sound and the
// pictures interleave and only an encoder frame of sound is held at a time.
//
// Threads: one thread at a time (the video's encoder thread).
#ifndef MONTAGE_VIDEO_SOUNDTRACK_H
#define MONTAGE_VIDEO_SOUNDTRACK_H

#include <cstdint>
#include <vector>

#include "ffmpeg_support.h"
#include "output_muxer.h"
#include "sound_mixer.h"
#include "video_profile.h"

struct AVStream;

namespace montage::detail {

class Soundtrack {
 public:
  // Opens the sources of `mix` for a video of `seconds` (SoundMixer: throws HostError
  // naming a file that cannot be used).
  Soundtrack(const SoundMix& mix, double seconds);
  Soundtrack(const Soundtrack&) = delete;
  Soundtrack& operator=(const Soundtrack&) = delete;
  ~Soundtrack();

  // Opens the encoder of `codec` and adds its stream to `muxer` (before the muxer's
  // header is written). `muxer` must outlive the soundtrack.
  void AddStream(OutputMuxer& muxer, SoundCodec codec);

  // Encodes the sound up to `seconds` into the muxer (after its header).
  void WriteUntil(double seconds);
  // Encodes the rest, up to the video's end or the mix's, and drains the encoder.
  void Finish();

 private:
  [[noreturn]] void CannotWrite(const std::string& reason) const;
  bool EncodeFrame();
  void Send(const AVFrame* frame);

  SoundMixer mixer_;
  OutputMuxer* muxer_ = nullptr;
  CodecContextPtr encoder_;
  AVStream* stream_ = nullptr;
  PacketPtr packet_;
  FramePtr encoded_;
  std::vector<float> left_;  // the mix of one encoder frame
  std::vector<float> right_;
  std::int64_t written_ = 0;  // samples given to the encoder so far
};

}  // namespace montage::detail

#endif  // MONTAGE_VIDEO_SOUNDTRACK_H
