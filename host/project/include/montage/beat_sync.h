// Scenes cut to the music: how a scene's effect time is bent so that its choreography
// lands on the song's beats, and where its cuts may fall.
//
// Moments
//   A template's choreography is a set of moments: the distinct keyframe times of its
//   inputs (a picture starts to fade in, is fully shown, starts to leave). The host owns
//   the mapping from a scene's video time to effect time, so it can move the moments
//   onto beats without the plug-in knowing.
//
// The warp
//   A TimeWarp maps the scene's video time u (0 at its first frame, 1 at its last) to
//   effect time, piecewise linearly through knots that rise in both coordinates from
//   (0, 0) to (1, 1): it never reverses time, and keeps both ends of the effect at both
//   ends of the scene. WarpToBeats groups the moments (with 0 and 1, the scene's ends)
//   in time order: a group holds the moments within one beat of its first, and keeps
//   their proportions; its first and last moment land on the beats nearest them (a group
//   shorter than half a beat moves whole, its first moment on a beat). A group touching the
//   scene's start or end stays pinned there. Groups that would collide, or leave a piece
//   of the warp shorter than one frame, are left where the pieces around them put them.
//
// Threads: plain values and functions; any thread.
#ifndef MONTAGE_BEAT_SYNC_H
#define MONTAGE_BEAT_SYNC_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "montage/animation.h"
#include "montage/project_export.h"

namespace montage {

struct MONTAGE_PROJECT_EXPORT TimeWarp {
  // (video time, effect time) knots, both in 0..1 and rising, without the ends (0, 0)
  // and (1, 1); empty: effect time is video time.
  std::vector<std::pair<double, double>> knots;

  // The effect time shown at video time `u` (clamped to 0..1).
  [[nodiscard]] double EffectTime(double u) const;
  // The video time at which effect time `t` (clamped to 0..1) is shown.
  [[nodiscard]] double VideoTime(double t) const;
  [[nodiscard]] bool IsIdentity() const { return knots.empty(); }
  friend bool operator==(const TimeWarp&, const TimeWarp&) = default;
};

// The moments of `animation`: its distinct keyframe times inside 0..1, rising.
[[nodiscard]] MONTAGE_PROJECT_EXPORT std::vector<double> ChoreographyMoments(const Animation& animation);

// The warp that puts `moments` (effect times, rising) on `beats` (video times of the
// scene, 0..1, rising), `period` apart (video time); `frame` is the video time of one
// frame (1 / (n - 1) for a scene of n frames). See The warp at the top.
[[nodiscard]] MONTAGE_PROJECT_EXPORT TimeWarp WarpToBeats(const std::vector<double>& moments,
                                                          const std::vector<double>& beats, double period,
                                                          double frame);

}  // namespace montage

#endif  // MONTAGE_BEAT_SYNC_H
