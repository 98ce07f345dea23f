// Songs of known beats for the beat tests, written with ffmpeg's aevalsrc: short 1 kHz
// clicks at a tempo (and, when asked, a second tempo from a moment on), the first click of
// every four louder, alone or under a chord and noise.
#ifndef MONTAGE_TESTS_CLICK_TRACKS_H
#define MONTAGE_TESTS_CLICK_TRACKS_H

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "programs.h"

struct ClickTrack {
  double tempo = 120;  // beats a minute
  double seconds = 12;
  double first = 0.25;  // the first click
  // From this second on (when more than 0) clicks follow at `tempoAfter`, the first on it.
  double changeAt = 0;
  double tempoAfter = 0;
  bool music = false;  // under a chord and noise, the clicks softer
};

// Where the clicks of `track` are, in seconds.
inline std::vector<double> ClickTimes(const ClickTrack& track) {
  std::vector<double> times;
  const double end = track.changeAt > 0 ? track.changeAt : track.seconds;
  for (double at = track.first; at < end - 1e-9; at += 60 / track.tempo) times.push_back(at);
  for (double at = track.changeAt; track.changeAt > 0 && at < track.seconds - 1e-9; at += 60 / track.tempoAfter) {
    times.push_back(at);
  }
  return times;
}

// Writes `track` to `file` (any format ffmpeg writes by its extension); false when ffmpeg fails.
inline bool WriteClickTrack(const std::filesystem::path& file, const ClickTrack& track) {
  const auto clicks = [](double first, double period) {
    // 10 ms of tone from each beat; every fourth beat at full strength, the others half.
    char text[256];
    std::snprintf(text, sizeof text, "gte(t,%.6f)*lt(mod(t-%.6f,%.6f),0.01)*(0.5+0.5*lt(mod(t-%.6f,%.6f),%.6f))", first,
                  first, period, first, 4 * period, period / 2);
    return std::string(text);
  };
  std::string gate = clicks(track.first, 60 / track.tempo);
  if (track.changeAt > 0) {
    char change[32];
    std::snprintf(change, sizeof change, "%.6f", track.changeAt);
    gate = "if(lt(t," + std::string(change) + ")," + gate + "," + clicks(track.changeAt, 60 / track.tempoAfter) + ")";
  }
  std::string expression = "(" + gate + ")*sin(2*PI*1000*t)";
  if (track.music) {
    expression =
        "0.5*" + expression + "+0.12*(sin(2*PI*220*t)+sin(2*PI*277.18*t)+sin(2*PI*329.63*t))+0.08*(random(0)-0.5)";
  }
  char length[32];
  std::snprintf(length, sizeof length, "%.3f", track.seconds);
  return Ffmpeg({"-f", "lavfi", "-i", "aevalsrc='" + expression + "':s=44100:d=" + length, file.string()});
}

#endif  // MONTAGE_TESTS_CLICK_TRACKS_H
