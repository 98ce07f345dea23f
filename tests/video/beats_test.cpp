// Beat analysis: click tracks of known tempo made with ffmpeg, a music-like one, sound
// without a beat, files that are no songs, and the cache of analyses.
#include "montage/beats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "click_tracks.h"
#include "host_test_support.h"
#include "montage/cache.h"
#include "montage/error.h"

namespace {

namespace fs = std::filesystem;

// The distance from `at` to the nearest of `times`.
double Distance(const std::vector<double>& times, double at) {
  // Starting at infinity means an empty `times` yields infinity, so every "closer than 20 ms"
  // check below fails instead of passing by accident.
  double nearest = INFINITY;
  for (double time : times) nearest = std::min(nearest, std::fabs(time - at));
  return nearest;
}

struct ClickCase {
  const char* name;
  ClickTrack track;
};

// gtest finds this by argument-dependent lookup and prints only the case name in failure messages,
// not the bytes of the struct.
void PrintTo(const ClickCase& tested, std::ostream* out) { *out << tested.name; }

class ClickTracks : public testing::TestWithParam<ClickCase> {};

TEST_P(ClickTracks, BeatsLieOnTheClicksAndBarsOnTheLoudOnes) {
  const ScratchFolder folder("beats");
  const ClickTrack& track = GetParam().track;
  const fs::path song = folder.Path() / "song.wav";
  ASSERT_TRUE(WriteClickTrack(song, track));
  const montage::BeatAnalysis beats = montage::AnalyseSongBeats(song);
  const std::vector<double> clicks = ClickTimes(track);
  EXPECT_TRUE(beats.steady) << "regularity " << beats.regularity;
  EXPECT_NEAR(beats.seconds, track.seconds, 0.05);
  // Every click is found within 20 ms, and every beat found is a click.
  for (double click : clicks) EXPECT_LT(Distance(beats.beats, click), 0.02) << "click at " << click;
  // The reverse check catches extra beats, such as detections halfway between clicks, which the
  // loop above would let pass.
  for (double beat : beats.beats) EXPECT_LT(Distance(clicks, beat), 0.02) << "beat at " << beat;
  const double expected = track.changeAt > 0 ? track.tempoAfter : track.tempo;
  // The tempo is held to 2% only for a one-tempo track; at 120 beats a minute that allows 117.6 to
  // 122.4.
  if (track.changeAt == 0) {
    EXPECT_NEAR(beats.tempo, expected, expected * 0.02);
  }
  // The bars start on the loud clicks (every fourth from the first).
  if (track.changeAt == 0 && !track.music) {
    ASSERT_FALSE(beats.downbeats.empty());
    for (double downbeat : beats.downbeats) {
      // At 120 beats a minute from 0.25 s, a downbeat at 2.25 s gives (2.25 - 0.25) * 120 / 60 =
      // 4, the fifth click, a loud one.
      const auto index = std::lround((downbeat - track.first) * track.tempo / 60);
      EXPECT_EQ(index % montage::kBeatsPerBar, 0) << "downbeat at " << downbeat;
    }
  }
}

// In From100To128 the change at 8.05 s is the fourteenth click at 100 (0.25 + 13 * 0.6), so the
// first tempo stops just short of it and the new tempo starts on a beat; the lambda names each
// instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Tempi, ClickTracks,
    testing::Values(ClickCase{"At100", {.tempo = 100}}, ClickCase{"At120", {.tempo = 120}},
                    ClickCase{"At128", {.tempo = 128}},
                    ClickCase{"From100To128", {.tempo = 100, .seconds = 16, .changeAt = 8.05, .tempoAfter = 128}},
                    ClickCase{"UnderAChordAndNoise", {.tempo = 120, .music = true}}),
    [](const testing::TestParamInfo<ClickCase>& tested) { return std::string(tested.param.name); });

TEST(Beats, SoundInMemoryIsAnalysedAtItsOwnRate) {
  // Clicks at 100 beats a minute from 0.3 s, 8 s at 22050 samples a second.
  constexpr int kRate = 22050;
  // The clicks come every 0.6 s from 0.3 s, which is 100 beats a minute, each lasting kRate / 100
  // = 220 samples (10 ms); the size check keeps a click from running past the 8 s buffer.
  std::vector<float> samples(8 * kRate, 0.0F);
  for (double at = 0.3; at < 8; at += 0.6) {
    const auto first = static_cast<std::size_t>(at * kRate);
    for (std::size_t k = 0; k < kRate / 100 && first + k < samples.size(); ++k) {
      samples[first + k] = static_cast<float>(std::sin(2 * M_PI * 1000 * static_cast<double>(k) / kRate));
    }
  }
  const montage::BeatAnalysis beats = montage::AnalyseBeats(samples, kRate);
  EXPECT_TRUE(beats.steady);
  EXPECT_NEAR(beats.tempo, 100, 2);
  ASSERT_FALSE(beats.beats.empty());
  EXPECT_NEAR(beats.beats.front(), 0.3, 0.02);
  // The same samples claimed to be at 4000 samples a second must be refused with a HostError.
  EXPECT_THROW((void)montage::AnalyseBeats(samples, 4000), montage::HostError);
}

TEST(Beats, SoundWithoutASteadyBeatIsSaidToHaveNone) {
  const ScratchFolder folder("no-beat");
  const std::vector<std::pair<std::string, std::vector<std::string>>> sounds = {
      {"noise.wav", {"-f", "lavfi", "-i", "anoisesrc=d=10:c=pink:a=0.3:seed=20261213"}},
      {"speech.wav",
       {"-f", "lavfi", "-i",
        "flite=text='Speech has no steady beat. Words come when they come, long and short, with pauses "
        "of their own, and a video is not cut to them.'"}},
      {"silence.wav", {"-f", "lavfi", "-i", "anullsrc=d=6"}},
  };
  for (const auto& [name, arguments] : sounds) {
    SCOPED_TRACE(name);
    std::vector<std::string> command = arguments;
    // The output path goes last in each command, and ffmpeg picks WAV from its extension.
    command.push_back((folder.Path() / name).string());
    ASSERT_TRUE(Ffmpeg(command));
    const montage::BeatAnalysis beats = montage::AnalyseSongBeats(folder.Path() / name);
    EXPECT_FALSE(beats.steady) << "regularity " << beats.regularity << ", tempo " << beats.tempo;
  }
}

TEST(Beats, AFileThatIsNoSongIsRefusedNamingIt) {
  const ScratchFolder folder("bad-song");
  const fs::path text = folder.Path() / "notes.mp3";
  // A text file named like a song and a file never written must both throw kCannotRead, with the
  // path in the message.
  std::ofstream(text) << "not a song";
  const fs::path missing = folder.Path() / "missing.mp3";
  for (const fs::path& file : {text, missing}) {
    SCOPED_TRACE(file);
    try {
      (void)montage::SongBeats(file, folder.Path() / "cache");
      // This is reached only when SongBeats returns; an exception of another type escapes and
      // fails the test.
      ADD_FAILURE() << "no error";
    } catch (const montage::HostError& error) {
      EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos) << error.what();
      EXPECT_EQ(error.Kind(), montage::ErrorKind::kCannotRead);
    }
  }
}

TEST(Beats, TheCacheGivesTheSameAnalysisUntilTheSongChanges) {
  const ScratchFolder folder("beat-cache");
  const fs::path song = folder.Path() / "song.wav";
  const fs::path cache = folder.Path() / "cache";
  ASSERT_TRUE(WriteClickTrack(song, {.tempo = 120, .seconds = 6}));
  const montage::BeatAnalysis fresh = montage::SongBeats(song, cache);
  // One analysis leaves exactly one entry in the cache, and its path is kept so the next step can
  // overwrite it.
  ASSERT_EQ(std::distance(fs::directory_iterator(cache), fs::directory_iterator()), 1);
  const fs::path entry = fs::directory_iterator(cache)->path();
  // Read back: equal to the last bit.
  EXPECT_EQ(montage::SongBeats(song, cache), fresh);
  // An entry that is damaged is analysed again.
  std::ofstream(entry, std::ios::trunc) << "montage song beats 1\ngarbage";
  EXPECT_EQ(montage::SongBeats(song, cache), fresh);
  // Another song under the same name is not taken for the old one.
  ASSERT_TRUE(WriteClickTrack(song, {.tempo = 100, .seconds = 6}));
  // Same path, new contents: an answer of 120 would mean the old entry was reused.
  EXPECT_NEAR(montage::SongBeats(song, cache).tempo, 100, 2);
}

}  // namespace
