// What the host core builds and waits for at most. Each limit protects against a typo
// (1e9 inputs, a 1e6-pixel frame) turning into an endless run or an exhausted machine;
// the drawing and video libraries name their own beside what they draw and decode.
#ifndef MONTAGE_LIMITS_H
#define MONTAGE_LIMITS_H

#include <cstdint>

namespace montage {

// Inputs of one animation.
inline constexpr int kMaxInputs = 100000;
// Width and height of a frame or a picture, in pixels.
inline constexpr int kMaxFrameSide = 16384;
// Frames of one render.
inline constexpr int kMaxFrames = 10000;
// Pixels drawn by one render, all frames together: about 69 billion, an hour of 1080p at
// 30 frames a second, or 256 frames of the largest size. More is a typo, not a plan.
inline constexpr std::int64_t kMaxRenderPixels = std::int64_t{1} << 36;
// Time one call into a plug-in may take out of process (describing a library for the
// catalog, one check of a validation) before it is taken to hang, in seconds.
inline constexpr double kDefaultTimeoutSeconds = 10.0;
// Pixels of a picture file, checked from its header before it is decoded: 120 million,
// beyond any camera's photos, and under 0.5 GiB once decoded.
inline constexpr std::int64_t kMaxPicturePixels = 120'000'000;
// Pixels of one frame of a clip, checked before it is decoded: 8K video and a little more.
inline constexpr std::int64_t kMaxClipPixels = 8192 * 4608;

}  // namespace montage

#endif  // MONTAGE_LIMITS_H
