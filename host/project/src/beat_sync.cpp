// Scenes cut to the music: the moments of a template and the warp that puts them on beats.
#include "montage/beat_sync.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace montage {

namespace {

// Knots with both ends added: the whole of the warp's graph.
std::vector<std::pair<double, double>> Graph(const TimeWarp& warp) {
  std::vector<std::pair<double, double>> graph = {{0.0, 0.0}};
  graph.insert(graph.end(), warp.knots.begin(), warp.knots.end());
  graph.emplace_back(1.0, 1.0);
  return graph;
}

// The value at `x` of the piecewise linear graph through `graph` (rising in both
// coordinates), read from video time to effect time, or back when `inverse`.
double Interpolate(const std::vector<std::pair<double, double>>& graph, double x, bool inverse) {
  if (!(x > 0)) return 0;
  if (x >= 1) return 1;
  const auto in = [&](const std::pair<double, double>& knot) { return inverse ? knot.second : knot.first; };
  const auto out = [&](const std::pair<double, double>& knot) { return inverse ? knot.first : knot.second; };
  const auto after = std::ranges::upper_bound(graph, x, {}, in);
  const auto& low = *(after - 1);
  const auto& high = *after;
  return in(high) > in(low) ? out(low) + (out(high) - out(low)) * (x - in(low)) / (in(high)-in(low)) : out(high);
}

// The beat in [low, high] nearest `x`; nothing when there is none.
std::optional<double> NearestBeat(const std::vector<double>& beats, double x, double low, double high) {
  std::optional<double> nearest;
  for (double beat : beats) {
    if (beat < low || beat > high) continue;
    if (!nearest || std::fabs(beat - x) < std::fabs(*nearest - x)) nearest = beat;
  }
  return nearest;
}

}  // namespace

double TimeWarp::EffectTime(double u) const { return Interpolate(Graph(*this), u, false); }

double TimeWarp::VideoTime(double t) const { return Interpolate(Graph(*this), t, true); }

std::vector<double> ChoreographyMoments(const Animation& animation) {
  std::vector<double> moments;
  for (const std::vector<KeyFrame>& frames : animation.settings) {
    for (const KeyFrame& frame : frames) {
      if (frame.Time > 0 && frame.Time < 1) moments.push_back(frame.Time);
    }
  }
  std::ranges::sort(moments);
  moments.erase(std::unique(moments.begin(), moments.end()), moments.end());
  return moments;
}

TimeWarp WarpToBeats(const std::vector<double>& moments, const std::vector<double>& beats, double period,
                     double frame) {
  TimeWarp warp;
  if (beats.empty() || !(period > frame) || !(frame > 0) || frame >= 0.5) return warp;
  // The scene's ends and its moments, in groups of moments within a beat of the group's
  // first.
  std::vector<double> points = {0.0};
  for (double moment : moments) {
    if (moment > points.back() && moment < 1) points.push_back(moment);
  }
  points.push_back(1.0);
  std::vector<std::pair<double, double>> groups;  // first and last moment
  for (std::size_t k = 0; k < points.size(); ++k) {
    if (k == 0 || points[k] - groups.back().first >= period) {
      groups.emplace_back(points[k], points[k]);
    } else {
      groups.back().second = points[k];
    }
  }

  double last = 0;  // video time of the last knot placed
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const auto [first, end] = groups[g];
    const bool atStart = first == 0;
    const bool atEnd = end == 1;
    if (atStart && atEnd) break;
    const double span = end - first;
    const bool whole = span < period / 2;  // moves without stretching
    // Where the group's first and last moments go: a beat, or kept by the group's span.
    std::optional<double> from;
    std::optional<double> to;
    if (atStart) {
      from = 0.0;
      to = whole ? std::optional(end) : NearestBeat(beats, end, frame, 1 - frame);
    } else if (atEnd) {
      to = 1.0;
      from = whole ? std::optional(1 - span) : NearestBeat(beats, first, last + frame, 1 - frame);
    } else {
      from = NearestBeat(beats, first, last + frame, 1 - frame);
      if (from) {
        to = whole ? std::optional(*from + span) : NearestBeat(beats, *from + span, *from + frame, 1 - frame);
      }
    }
    // A group that finds no room keeps the proportions of the pieces around it.
    if (!from || (!atStart && *from < last + frame)) continue;
    if (to && (*to > 1 - frame && !atEnd)) to.reset();
    if (!atStart) warp.knots.emplace_back(*from, first);
    if (to && !atEnd && span > 0 && *to - *from >= frame) warp.knots.emplace_back(*to, end);
    if (!warp.knots.empty()) last = warp.knots.back().first;
  }
  // The last piece must reach the end no shorter than a frame.
  while (!warp.knots.empty() && warp.knots.back().first > 1 - frame) warp.knots.pop_back();
  return warp;
}

}  // namespace montage
