// The sound of a video mixed from its sources, sample by sample.
#include "sound_mixer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "montage/error.h"

namespace montage::detail {

namespace {

double Gain(double decibels) { return std::pow(10.0, decibels / 20); }

// The sample at `seconds`, at most `cap` (a time far beyond the video stays a number).
std::int64_t SampleAt(double seconds, std::int64_t cap) {
  const double samples = std::round(seconds * kMixRate);
  return samples >= static_cast<double>(cap) ? cap : static_cast<std::int64_t>(samples);
}

}  // namespace

// ---- Limiter ----------------------------------------------------------------------------------

Limiter::Limiter(double ceiling, int lookahead, double releasePerSample)
    : ceiling_(ceiling),
      lookahead_(std::max(1, lookahead)),
      releasePerSample_(releasePerSample),
      delayedLeft_(static_cast<std::size_t>(lookahead_)),
      delayedRight_(static_cast<std::size_t>(lookahead_)),
      needs_(static_cast<std::size_t>(lookahead_) + 1),
      held_(static_cast<std::size_t>(lookahead_), 1.0),
      heldSum_(lookahead_) {}

void Limiter::Step(float& left, float& right) {
  const double peak = std::max(std::fabs(left), std::fabs(right));
  const double need = peak > ceiling_ ? ceiling_ / peak : 1.0;
  // The least need of the samples from `lookahead` steps ago to this one.
  const std::size_t size = needs_.size();
  if (needsCount_ > 0 && needs_[needsFront_].first < step_ - lookahead_) {
    needsFront_ = (needsFront_ + 1) % size;
    --needsCount_;
  }
  while (needsCount_ > 0 && needs_[(needsFront_ + needsCount_ - 1) % size].second >= need) --needsCount_;
  needs_[(needsFront_ + needsCount_) % size] = {step_, need};
  ++needsCount_;
  const double least = needs_[needsFront_].second;
  // Its average over the lookahead: every sample that leaves now lay inside each of the
  // windows averaged, so the gain it gets is at most what it needs.
  const auto slot = static_cast<std::size_t>(step_ % lookahead_);
  heldSum_ += least - held_[slot];
  held_[slot] = least;
  gain_ = std::min({heldSum_ / lookahead_, gain_ + releasePerSample_, 1.0});
  const float gain = static_cast<float>(gain_);
  std::swap(left, delayedLeft_[slot]);
  std::swap(right, delayedRight_[slot]);
  left *= gain;
  right *= gain;
  ++step_;
}

// ---- Sources ----------------------------------------------------------------------------------

struct SoundMixer::Song {
  explicit Song(const SongPlacement& song) : source(song.file, "soundtrack"), placement(song) {}
  SoundSource source;
  SongPlacement placement;
  std::int64_t fadeLength = 0;  // samples of the fade at the video's end; 0: none
  bool ended = false;
};

struct SoundMixer::Clip {
  std::unique_ptr<SoundSource> source;
  float volume = 0;
  bool loop = false;
  std::int64_t at = 0;  // the samples of the video it plays, [at, end)
  std::int64_t end = 0;
  std::int64_t from = 0;    // the sample of the clip it starts with
  std::int64_t period = 0;  // samples of one run of the clip, for a loop; 0: unknown
  std::int64_t inRun = 0;   // the clip's sample read next, within its run
  // Where it stops ducking the song: its end, or where its sound ended; before its
  // ducking begins when it has no sound there.
  std::int64_t duckEnd = 0;
  bool over = false;
};

SoundMixer::SoundMixer(const SoundMix& mix, double seconds)
    : total_(std::max<std::int64_t>(1, std::llround(seconds * kMixRate))),
      ramp_(std::llround(kDuckRampSeconds * kMixRate)),
      duckedGain_(static_cast<float>(Gain(kDuckDecibels))),
      limiter_(Gain(kSoundCeilingDecibels), static_cast<int>(std::lround(kLimiterLookaheadSeconds * kMixRate)),
               1.0 / (kLimiterReleaseSeconds * kMixRate)) {
  if (mix.song) {
    song_ = std::make_unique<Song>(*mix.song);
    SoundSource& source = song_->source;
    if (!source.Open()) {
      throw HostError(ErrorKind::kCannotDecode, source.Named() + " has no audio stream",
                      {.file = source.File(), .field = "audio"});
    }
    const std::int64_t fade = std::min(total_, SampleAt(mix.song->fadeOut, total_));
    if (fade > 0) {
      // Only a song that lasts to the video's end fades there.
      source.Seek(mix.song->start + static_cast<double>(total_ - 1) / kMixRate);
      if (source.HasMore()) song_->fadeLength = fade;
    }
    source.Seek(mix.song->start);
  }
  for (const ClipSound& sound : mix.clips) {
    if (!(sound.volume > 0)) continue;
    Clip clip;
    clip.at = SampleAt(sound.at, total_);
    clip.end = SampleAt(sound.at + sound.seconds, total_);
    if (clip.end <= clip.at) continue;
    clip.source = std::make_unique<SoundSource>(sound.file, "the sound of clip");
    if (!clip.source->Open()) continue;  // a clip without sound adds nothing
    clip.volume = static_cast<float>(sound.volume);
    clip.loop = sound.loop;
    clip.from = SampleAt(sound.from, std::numeric_limits<std::int64_t>::max() / 2);
    if (clip.loop) clip.period = SampleAt(clip.source->DeclaredSeconds(), std::numeric_limits<std::int64_t>::max() / 2);
    clip.duckEnd = clip.end;
    clip.source->Close();
    clips_.push_back(std::move(clip));
  }
  std::ranges::stable_sort(clips_, {}, &Clip::at);
}

SoundMixer::~SoundMixer() = default;

// Opens a clip's sound where it starts to play.
void SoundMixer::Begin(Clip& clip) {
  SoundSource& source = *clip.source;
  if (source.Open()) {
    clip.inRun = clip.period > 0 ? clip.from % clip.period : clip.from;
    source.Seek(static_cast<double>(clip.inRun) / kMixRate);
    if (clip.loop || source.HasMore()) {
      live_.push_back(&clip);
      return;
    }
  }
  clip.duckEnd = clip.at - ramp_;  // nothing sounds there after all
  clip.over = true;
  source.Close();
}

// Reads the next `count` samples of a clip into left_ and right_, silence where it has
// no sound; how many it played before its sound ended.
int SoundMixer::ReadClip(Clip& clip, int count) {
  SoundSource& source = *clip.source;
  int got = 0;
  while (got < count) {
    const bool runs = clip.loop && clip.period > 0;
    if (runs && clip.inRun >= clip.period) {
      source.Seek(0);
      clip.inRun = 0;
    }
    const int wanted =
        runs ? static_cast<int>(std::min<std::int64_t>(count - got, clip.period - clip.inRun)) : count - got;
    const int read = source.Read(left_.data() + got, right_.data() + got, wanted);
    got += read;
    clip.inRun += read;
    if (read == wanted) continue;
    // Its sound ended before the clip's run did.
    if (runs) {
      const int silent = wanted - read;
      std::fill_n(left_.begin() + got, silent, 0.0F);
      std::fill_n(right_.begin() + got, silent, 0.0F);
      got += silent;
      clip.inRun += silent;
    } else if (clip.loop && clip.inRun > 0) {
      source.Seek(0);  // a loop of unknown length wraps where its sound ends
      clip.inRun = 0;
    } else {
      std::fill(left_.begin() + got, left_.begin() + count, 0.0F);
      std::fill(right_.begin() + got, right_.begin() + count, 0.0F);
      clip.over = true;
      return got;
    }
  }
  return got;
}

bool SoundMixer::Ducked(std::int64_t position) const {
  return std::ranges::any_of(
      live_, [&](const Clip* clip) { return clip->at - ramp_ <= position && position < clip->duckEnd; });
}

// The mix before the limiter, from position_ on.
int SoundMixer::MixRaw(float* left, float* right, int count) {
  const int n = static_cast<int>(std::min<std::int64_t>(count, total_ - position_));
  if (n <= 0) return 0;
  std::fill_n(left, n, 0.0F);
  std::fill_n(right, n, 0.0F);
  if (left_.size() < static_cast<std::size_t>(n)) {
    left_.resize(static_cast<std::size_t>(n));
    right_.resize(static_cast<std::size_t>(n));
  }
  const std::int64_t blockEnd = position_ + n;
  int sounded = 0;  // samples of the block that some source reached

  // Clip sounds: those whose ducking begins in this block open now.
  while (nextClip_ < clips_.size() && clips_[nextClip_].at - ramp_ < blockEnd) Begin(clips_[nextClip_++]);
  for (Clip* clip : live_) {
    const std::int64_t first = std::max(position_, clip->at);
    const std::int64_t last = std::min(blockEnd, clip->end);
    if (first < last) {
      const auto offset = static_cast<int>(first - position_);
      const int heard = ReadClip(*clip, static_cast<int>(last - first));
      for (int i = 0; i < heard; ++i) {
        left[offset + i] += clip->volume * left_[static_cast<std::size_t>(i)];
        right[offset + i] += clip->volume * right_[static_cast<std::size_t>(i)];
      }
      sounded = std::max(sounded, offset + heard);
      if (clip->over) clip->duckEnd = first + heard;
    }
    if (last >= clip->end) clip->over = true;
  }

  // The song, ducked under them and faded at the end.
  int songRead = 0;
  if (song_ && !song_->ended) {
    songRead = song_->source.Read(left_.data(), right_.data(), n);
    song_->ended = songRead < n;
  }
  const float volume = song_ ? static_cast<float>(song_->placement.volume) : 0.0F;
  const float duckStep = (1.0F - duckedGain_) / static_cast<float>(std::max<std::int64_t>(1, ramp_));
  if (!duck_) duck_ = Ducked(position_) ? duckedGain_ : 1.0F;
  for (int i = 0; i < n; ++i) {
    const std::int64_t position = position_ + i;
    const float target = Ducked(position) ? duckedGain_ : 1.0F;
    *duck_ += std::clamp(target - *duck_, -duckStep, duckStep);
    if (i >= songRead) continue;
    float gain = volume * *duck_;
    if (position >= total_ - song_->fadeLength) {
      gain *= static_cast<float>(static_cast<double>(total_ - position) / static_cast<double>(song_->fadeLength));
    }
    left[i] += gain * left_[static_cast<std::size_t>(i)];
    right[i] += gain * right_[static_cast<std::size_t>(i)];
  }
  sounded = std::max(sounded, songRead);

  std::erase_if(live_, [](Clip* clip) {
    if (clip->over) clip->source->Close();
    return clip->over;
  });
  const bool silentFromNow = (!song_ || song_->ended) && live_.empty() && nextClip_ == clips_.size();
  const int made = silentFromNow ? sounded : n;
  position_ += made;
  return made;
}

int SoundMixer::Mix(float* left, float* right, int count) {
  if (!primed_) {
    // The limiter's lookahead is filled first: its output runs that far behind the mix.
    primed_ = true;
    const int lookahead = limiter_.Lookahead();
    std::vector<float> primeLeft(static_cast<std::size_t>(lookahead));
    std::vector<float> primeRight(static_cast<std::size_t>(lookahead));
    delayed_ = MixRaw(primeLeft.data(), primeRight.data(), lookahead);
    rawEnded_ = delayed_ < lookahead;
    for (int i = 0; i < lookahead; ++i) limiter_.Step(primeLeft[i], primeRight[i]);
  }
  int made = rawEnded_ ? 0 : MixRaw(left, right, count);
  rawEnded_ = rawEnded_ || made < count;
  for (int i = 0; i < made; ++i) limiter_.Step(left[i], right[i]);
  if (rawEnded_) {
    // What the limiter still holds comes out behind the mix's last sample.
    const int held = std::min(count - made, delayed_);
    for (int i = made; i < made + held; ++i) {
      left[i] = right[i] = 0.0F;
      limiter_.Step(left[i], right[i]);
    }
    delayed_ -= held;
    made += held;
  }
  return made;
}

}  // namespace montage::detail
