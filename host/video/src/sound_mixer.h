// The sound of a video as one stream of samples, made as the encoder asks for them: the
// song placed, faded and ducked, the clip sounds added at their places, and a limiter
// over the sum (the rules, levels and times are SoundMix's, montage/video_writer.h).
//
// Each source is read by a SoundSource of its own. A clip sound's file is opened when its
// ducking ramp begins and let go when it has played, so that the open files and decoders
// are only those that sound at the moment, however many clips the video has.
//
// Threads: one thread at a time (the video's encoder thread).
#ifndef MONTAGE_VIDEO_SOUND_MIXER_H
#define MONTAGE_VIDEO_SOUND_MIXER_H

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "montage/video_writer.h"
#include "sound_source.h"

namespace montage::detail {

// Keeps a sound under a ceiling by lowering its gain just before a peak that would pass
// it: the sound comes out `lookahead` samples late, the gain being the least any sample
// of the lookahead needs, averaged over the lookahead so that it moves without steps, and
// rising again at most `releasePerSample` a sample.
class Limiter {
 public:
  Limiter(double ceiling, int lookahead, double releasePerSample);
  // Takes the next sample in and gives back, in its place, the one `lookahead` samples
  // before it (silence for the first ones).
  void Step(float& left, float& right);
  [[nodiscard]] int Lookahead() const { return lookahead_; }

 private:
  double ceiling_;
  int lookahead_;
  double releasePerSample_;
  std::int64_t step_ = 0;
  std::vector<float> delayedLeft_;  // rings of `lookahead` samples
  std::vector<float> delayedRight_;
  // The gains the samples of the lookahead need, ascending, with their steps: the front
  // is the least of the last lookahead + 1 (a sliding minimum).
  std::vector<std::pair<std::int64_t, double>> needs_;
  std::size_t needsFront_ = 0;
  std::size_t needsCount_ = 0;
  std::vector<double> held_;  // ring of the last `lookahead` minima, and their sum
  double heldSum_ = 0;
  double gain_ = 1;
};

class SoundMixer {
 public:
  // Opens the sources of `mix` for a video of `seconds` and checks each before anything
  // is written: the song is opened at its start (and looked at near the video's end, to
  // know whether it lasts that long and so fades), every clip sound of volume above 0 is
  // opened to see that it can be read and has sound, and closed again until its time.
  // Throws HostError naming the file, field "audio": as SoundSource::Open, and
  // kCannotDecode for a song without an audio stream.
  SoundMixer(const SoundMix& mix, double seconds);
  SoundMixer(const SoundMixer&) = delete;
  SoundMixer& operator=(const SoundMixer&) = delete;
  ~SoundMixer();

  // Mixes the next samples, up to `count`, into `left` and `right`: fewer, and then
  // none, at the video's end or once no source will sound any more.
  int Mix(float* left, float* right, int count);
  // Samples of the video.
  [[nodiscard]] std::int64_t Total() const { return total_; }

 private:
  struct Song;
  struct Clip;

  int MixRaw(float* left, float* right, int count);
  void Begin(Clip& clip);
  int ReadClip(Clip& clip, int count);
  [[nodiscard]] bool Ducked(std::int64_t position) const;

  std::int64_t total_;  // samples of the video
  std::int64_t ramp_;   // samples of a ducking ramp
  float duckedGain_;
  std::unique_ptr<Song> song_;
  std::vector<Clip> clips_;    // by start
  std::size_t nextClip_ = 0;   // the first not begun
  std::vector<Clip*> live_;    // begun and not yet over
  std::int64_t position_ = 0;  // of the next sample MixRaw makes
  std::optional<float> duck_;  // the song's ducking gain now
  std::vector<float> left_;    // a source's samples
  std::vector<float> right_;
  Limiter limiter_;
  bool primed_ = false;    // the limiter's lookahead is filled
  bool rawEnded_ = false;  // MixRaw has made its last sample
  int delayed_ = 0;        // samples of the mix inside the limiter
};

}  // namespace montage::detail

#endif  // MONTAGE_VIDEO_SOUND_MIXER_H
