// One source of a video's sound (a song or a clip's own sound): the first audio stream
// of a file, read forward from a chosen second through the demux-and-decode loop
// (stream_reader.h) and resampled with libswresample to the mix's format, kMixRate
// samples a second in two planar float channels. What one Read asks for and the rest of
// one decoded frame are all it holds, whatever the file's length.
//
// Positions are exact to a sample of the file: Seek moves the demuxer to a little before
// the second asked for (so that a lossy decoder has settled by then), and the frames are
// decoded and dropped up to it by their timestamps; from there the samples follow one
// another as decoded, a damaged frame losing only its own sound. The same position gives
// the same samples every time.
//
// Threads: one thread at a time.
#ifndef MONTAGE_VIDEO_SOUND_SOURCE_H
#define MONTAGE_VIDEO_SOUND_SOURCE_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "ffmpeg_support.h"
#include "stream_reader.h"

namespace montage::detail {

// The rate and channels of the mix, and so of the encoders' input.
inline constexpr int kMixRate = 48000;
inline constexpr int kMixChannels = 2;

class SoundSource {
 public:
  // `noun` names the file in messages ("soundtrack": "cannot read soundtrack FILE: ...").
  // Nothing is opened yet.
  SoundSource(std::filesystem::path file, std::string noun);
  SoundSource(const SoundSource&) = delete;
  SoundSource& operator=(const SoundSource&) = delete;
  ~SoundSource();

  // Opens the file and the decoder of its first audio stream, at its start; false (and
  // nothing open) when it has no audio stream. Throws HostError naming the file, with
  // the field "audio": kCannotRead when it cannot be read or is no media file,
  // kCannotDecode for a codec that cannot be decoded; kOutOfMemory.
  bool Open();
  // Lets the file, its decoder and the buffers go; Open starts again.
  void Close();
  [[nodiscard]] bool IsOpen() const { return reader_.has_value(); }

  // After Open: the next samples read are those from `seconds` of the sound on.
  void Seek(double seconds);
  // Reads up to `count` samples into `left` and `right`; fewer only at the sound's end.
  // Throws HostError (kCannotRead, kCannotDecode) when the file fails on the way.
  int Read(float* left, float* right, int count);
  // Whether Read would give a sample (decoding that far ahead).
  bool HasMore();

  // After Open: how long the file declares it runs, its video stream's duration when it
  // has one (a clip's pictures loop there), else its sound's; 0 when undeclared.
  [[nodiscard]] double DeclaredSeconds() const { return declaredSeconds_; }
  [[nodiscard]] const std::filesystem::path& File() const { return file_; }
  // "soundtrack FILE", for messages.
  [[nodiscard]] std::string Named() const;
  [[noreturn]] void CannotDecode(int code) const;

 private:
  [[noreturn]] void CannotRead(int code) const;
  bool OpenReader();
  void Restart();
  bool Pull();
  void Take(const AVFrame& decoded);
  void Resample(const AVFrame& decoded, int skip);
  void Keep(const std::uint8_t* const* samples, int count);

  std::filesystem::path file_;
  std::string noun_;
  std::optional<StreamReader> reader_;
  std::int64_t origin_ = 0;  // timestamp of the sound's start
  double declaredSeconds_ = 0;
  FramePtr decoded_;
  SwrPtr resampler_;
  int resamplerRate_ = 0;  // the input the resampler was made for
  int resamplerFormat_ = -1;
  int resamplerChannels_ = 0;
  FramePtr resampled_;
  AudioFifoPtr fifo_;      // resampled samples not read yet
  double target_ = 0;      // the second Seek asked for
  bool dropping_ = false;  // frames before target_ are still to be dropped
  bool sought_ = false;    // the first frame after a seek is still to come
  bool atStart_ = false;   // nothing has been read since Open
  double nextTime_ = 0;    // where a frame without a timestamp starts
  bool ended_ = false;
};

}  // namespace montage::detail

#endif  // MONTAGE_VIDEO_SOUND_SOURCE_H
