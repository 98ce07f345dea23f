// What the host core builds and waits for at most. Each limit protects against a typo
// (1e9 inputs, a 1e6-pixel frame) turning into an endless run or an exhausted machine;
// the drawing and video libraries name their own beside what they draw and decode.
#ifndef MONTAGE_LIMITS_H
#define MONTAGE_LIMITS_H

namespace montage {

// Inputs of one animation.
inline constexpr int kMaxInputs = 100000;
// Width and height of a frame or a picture, in pixels.
inline constexpr int kMaxFrameSide = 16384;
// Time one call into a plug-in may take out of process (describing a library for the
// catalog, one check of a validation) before it is taken to hang, in seconds.
inline constexpr double kDefaultTimeoutSeconds = 10.0;

}  // namespace montage

#endif  // MONTAGE_LIMITS_H
