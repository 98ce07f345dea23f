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
// Time one call into a plug-in may take out of process (describing a library for the
// catalog, one check of a validation) before it is taken to hang, in seconds.
inline constexpr double kDefaultTimeoutSeconds = 10.0;
// Memory a plug-in run out of process (montage/plugin_runner.h) may add to its
// process's address space, in bytes: settings for kMaxInputs inputs take about 200 MiB.
inline constexpr std::uint64_t kPluginMemoryBytes = std::uint64_t{1} << 30;
// Processor time one plug-in runner may use over its life, in seconds; one that has
// used half of it is replaced by a fresh one before its next request.
inline constexpr double kPluginCpuSeconds = 60.0;

}  // namespace montage

#endif  // MONTAGE_LIMITS_H
