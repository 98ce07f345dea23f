// A template's keyframes for a number of inputs, and what a renderer asks of them: the
// pose of an input at a time, and the order inputs are drawn in.
//
// Interpolation (Track::PoseAt)
//   The keyframes of one input are ordered by `Time`, keeping the plug-in's order for
//   equal times; keyframes whose `Time` is not finite are dropped. At time t:
//   - an input without keyframes, or with t before its first or after its last
//     keyframe time, is not shown;
//   - when keyframes lie exactly at t, the last of them gives the pose, so two
//     keyframes at one time are a cut: the earlier one ends a segment, the later one
//     starts the next;
//   - otherwise, between neighbours a (before t) and b (after t), every field
//     (PosX, PosY, Scale, Opacity, Rotation) is a + (b - a) * u with
//     u = (t - a.Time) / (b.Time - a.Time), in IEEE double arithmetic.
//
// Stacking order (DrawingOrder)
//   Plug-ins give no stacking order; the host chooses it. A full-frame layer is an input
//   whose keyframes span the whole effect (its first Time <= 0 and its last Time >= 1)
//   and whose Scale is at least 1 in every keyframe: a background, a backdrop tile, a
//   final zoom. Layers are drawn first, in index order, and every other input after
//   them, in index order, so that a layer never covers the inputs it frames.
//
// Threads: Track and Animation are values; after they are made, any number of threads
// may read them. BuildAnimation may run on several threads at once.
#ifndef MONTAGE_ANIMATION_H
#define MONTAGE_ANIMATION_H

#include <optional>
#include <vector>

#include "montage/core_export.h"
#include "montage/plugin.h"

namespace montage {

// What the renderer needs of an input at one moment.
struct Pose {
  double posX = 0.0;
  double posY = 0.0;
  double scale = 1.0;
  double opacity = 1.0;
  double rotation = 0.0;
};

// The keyframes of one input in interpolation order (see the top of this header).
class MONTAGE_CORE_EXPORT Track {
 public:
  Track() = default;
  explicit Track(std::vector<KeyFrame> keyFrames);

  [[nodiscard]] const std::vector<KeyFrame>& KeyFrames() const { return keyFrames_; }
  [[nodiscard]] bool Empty() const { return keyFrames_.empty(); }
  // Time of the first and the last keyframe; only for a track that is not empty.
  [[nodiscard]] double Start() const { return keyFrames_.front().Time; }
  [[nodiscard]] double End() const { return keyFrames_.back().Time; }
  // The pose at `time`, or nothing when the input is not shown then.
  [[nodiscard]] std::optional<Pose> PoseAt(double time) const;

 private:
  std::vector<KeyFrame> keyFrames_;
};

// A template's keyframes for a number of inputs, copied out of the plug-in.
struct Animation {
  TemplateInfo info;
  int inputCount = 0;
  std::vector<std::vector<KeyFrame>> settings;  // per input, as the plug-in gave them
  std::vector<Track> tracks;                    // per input, in interpolation order
};

// Builds the settings of `plugin` for `inputs` inputs (1..kMaxInputs; a count below the
// template's minimum is built too: the minimum is advisory).
MONTAGE_CORE_EXPORT Animation BuildAnimation(const Plugin& plugin, int inputs);
// The same for a template described already (by the catalog's scan, or Describe): the
// animation takes `info` rather than asking the plug-in again.
MONTAGE_CORE_EXPORT Animation BuildAnimation(const Plugin& plugin, const TemplateInfo& info, int inputs);

// Whether the input of `track` is a full-frame layer (see Stacking order at the top).
[[nodiscard]] MONTAGE_CORE_EXPORT bool IsLayer(const Track& track);
// The input indices in the order they are drawn, bottom first: the layers in index
// order, then every other input in index order.
[[nodiscard]] MONTAGE_CORE_EXPORT std::vector<int> DrawingOrder(const Animation& animation);

}  // namespace montage

#endif  // MONTAGE_ANIMATION_H
