// The beat of a song: its tempo, where its beats and the first beats of its bars fall,
// and whether it has a steady beat at all, for programs that cut a video to the music.
//
// Analysis
//   The song is decoded from start to end (as the soundtrack is: montage/songs.h) and
//   mixed to one channel. Its onsets (where notes and hits begin) are found with aubio's
//   onset detector, which places them to a few milliseconds. The beat is not taken from a
//   tempo tracker's guesses but worked out from the onsets:
//   - the period: the autocorrelation of the onset strength over a window of a few
//     seconds around each moment, within kMinTempo..kMaxTempo beats a minute and near
//     the tempo of the whole song, so that a song may change its tempo;
//   - the beats: the sequence of strong onset moments that best keeps that local period
//     (dynamic programming over the onset strength), each beat then moved onto the onset
//     it stands for when there is one close by;
//   - the bars (4/4): of the four ways to group the beats in fours, the one whose first
//     beats are the loudest; when no grouping stands out, every fourth beat from the
//     first.
//   A song whose onsets keep no period (speech, ambient sound, silence) has a low
//   regularity and is not steady: its beats are not to be cut to.
//
// Cache
//   SongBeats keeps each analysis in CacheFolder()/song-beats (montage/cache.h), one file
//   per song, used again while the song's path, size, times and inode are those it was
//   made from (as the plug-in scan cache keys libraries). A cache that cannot be read or
//   written is no reason to fail: the song is analysed again.
//
// Errors: HostError naming the file (field "audio") as ReadSongInfo and SongPeaks throw
// them: kCannotRead for a file that cannot be opened or is no media file, kCannotDecode
// for one without sound or failing on the way.
//
// Threads: plain functions; any thread, several at once (distinct analyses share
// nothing; two writing one cache file leave one of their equal results).
#ifndef MONTAGE_BEATS_H
#define MONTAGE_BEATS_H

#include <filesystem>
#include <vector>

#include "montage/video_export.h"

namespace montage {

// The tempi the analysis looks for, in beats a minute.
inline constexpr double kMinTempo = 50;
inline constexpr double kMaxTempo = 220;
// Beats to a bar: bars are taken to be 4/4.
inline constexpr int kBeatsPerBar = 4;

struct BeatAnalysis {
  double seconds = 0;             // the length of the sound decoded
  double tempo = 0;               // beats a minute: the median beat's; 0 without beats
  double regularity = 0;          // 0..1: how strongly the onset strength repeats at the local period
  bool steady = false;            // regularity of a song with a beat (kSteadyRegularity or more)
  std::vector<double> beats;      // seconds from the song's start, increasing
  std::vector<double> downbeats;  // the first beats of the bars: some of `beats`, increasing
  std::vector<double> onsets;     // every onset found, seconds, increasing

  // The period (seconds between beats) around `seconds`: the interval of the beats on
  // either side; 60 / tempo outside the beats; 0 without beats.
  [[nodiscard]] MONTAGE_VIDEO_EXPORT double PeriodAt(double seconds) const;
  friend bool operator==(const BeatAnalysis&, const BeatAnalysis&) = default;
};

// The regularity at and above which a song counts as steady.
inline constexpr double kSteadyRegularity = 0.5;

// Analyses `samples` (one channel, `rate` samples a second). The work of
// AnalyseSongBeats after decoding; for sound a program has in memory. Throws HostError
// (kBadValue) for a rate below 8000.
[[nodiscard]] MONTAGE_VIDEO_EXPORT BeatAnalysis AnalyseBeats(const std::vector<float>& samples, int rate);

// Decodes the song `file` and analyses it. Throws HostError (see Errors).
[[nodiscard]] MONTAGE_VIDEO_EXPORT BeatAnalysis AnalyseSongBeats(const std::filesystem::path& file);

// AnalyseSongBeats through the cache in `cacheFolder` (see Cache; empty: no cache).
[[nodiscard]] MONTAGE_VIDEO_EXPORT BeatAnalysis SongBeats(const std::filesystem::path& file,
                                                          const std::filesystem::path& cacheFolder);

// CacheFolder()/song-beats; empty when there is no cache folder.
[[nodiscard]] MONTAGE_VIDEO_EXPORT std::filesystem::path DefaultBeatCache();

}  // namespace montage

#endif  // MONTAGE_BEATS_H
