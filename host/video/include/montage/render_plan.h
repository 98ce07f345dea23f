// The rules of a render, in one place: what a person (or a page) asks for goes in as a
// RenderRequest, and a checked RenderPlan comes out, with the number of frames, the time
// each frame shows, the size it is written at and what was changed on the way. Every
// program that renders (montage-host, the studio) builds a request and writes what the
// plan says; WriteVideo checks its settings with the same rules (CheckVideoSettings).
//
// Frame timing
//   A video of S seconds at F frames per second has N = round(F * S) frames and lasts
//   N / F seconds. A folder of PNG frames of the same request has n + 1 frames, both
//   ends of the effect included, with n = round(F * S) (at least 1). Either way frame k
//   of N shows the effect at time k / (N - 1), so the first frame is the effect's start
//   and the last its end (a single frame shows time 0).
//
// Refusals are HostErrors of kind kBadValue naming the field of the request concerned
// ("format", "size", "fps", "seconds", "quality", "audio"; for the sound, the song's or
// the clip's file too), so that a program can point at its own control for it.
//
// Threads: plain values and functions; any thread.
#ifndef MONTAGE_RENDER_PLAN_H
#define MONTAGE_RENDER_PLAN_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "montage/video_export.h"
#include "montage/video_writer.h"

namespace montage {

// ---- Limits of a render ---------------------------------------------------------------------
// Each protects against a typo (a million frames, a 1e6-pixel frame) turning into an
// endless run or an exhausted machine.

// Running time of one video: three hours, longer than any montage; a longer one is a
// typo (an extra zero, frames given for seconds). Asked for in these units, and so
// reported: DurationText(kMaxVideoSeconds) is "3 h".
inline constexpr double kMaxVideoSeconds = 3 * 3600.0;
// Frames of one render: three hours at 60 frames a second.
inline constexpr int kMaxFrames = 3 * 3600 * 60;
// Pixels drawn by one render, all frames together: three hours of 1080p at 60 frames a
// second (about 1.3 trillion), or 5000 frames of the largest size.
inline constexpr std::int64_t kMaxRenderPixels = std::int64_t{1920} * 1080 * kMaxFrames;
// Frames per second of a video: a frame lasts at most 100 seconds (GIF delays end at 655
// seconds, and time bases stay exact), at least a millisecond. A format may allow fewer
// (HighestVideoFps).
inline constexpr double kMinFps = 0.01;
inline constexpr double kMaxFps = 1000.0;
// Pixels of one frame of a video. FFmpeg's encoders take a frame of width x height only
// while 8 x (width + 128) x (height + 128) stays below 2^31 (their buffers pad each side
// by 128 and address bytes with an int): 16384x16128 is written, 16384x16384 is not. The
// largest square frame is 16255x16255.
inline constexpr int kEncoderPadding = 128;
inline constexpr std::int64_t kMaxEncoderPaddedPixels = (std::int64_t{1} << 31) / 8 - 1;
// Pixels of one WebM frame: VP9's highest level holds pictures of at most 35651584
// pixels (8192x4352). libvpx needs about 110 bytes a pixel for each frame it encodes, so
// a larger frame would take gigabytes (a 16254x16254 frame exhausted 22 GB).
inline constexpr std::int64_t kMaxVp9PicturePixels = 35651584;
// Frames per second when a request names none: a video is for playing, PNG frames are
// for looking at.
inline constexpr double kDefaultVideoFps = 30.0;
inline constexpr double kDefaultFramesFps = 10.0;

// ---- Frame timing -----------------------------------------------------------------------------

// Frames of a video of `seconds` at `fps` (see Frame timing): round(fps * seconds); 0
// when that is less than one frame, kMaxFrames + 1 when it is more than kMaxFrames.
MONTAGE_VIDEO_EXPORT int VideoFrameCount(double fps, double seconds);
// The effect time that frame `index` of `count` shows: index / (count - 1); 0 for a
// single frame.
MONTAGE_VIDEO_EXPORT double VideoFrameTime(int index, int count);
// The times of all `count` frames, in order.
MONTAGE_VIDEO_EXPORT std::vector<double> VideoFrameTimes(int count);
// A running time as a person reads it: "2.5 s", "5 min 33 s", "1 h 02 min", "3 h".
MONTAGE_VIDEO_EXPORT std::string DurationText(double seconds);

// ---- Requests and plans -----------------------------------------------------------------------

// What an odd width or height does for a format that needs even sizes.
enum class OddSize {
  kRoundDown,  // rounded down to even, with a warning (refused below 2x2)
  kRefuse,     // refused
};

struct RenderRequest {
  // The video format; nothing: PNG frames in a folder, with a contact sheet.
  std::optional<VideoFormat> format;
  int width = 640;
  int height = 360;
  // Nothing: kDefaultVideoFps for a video, kDefaultFramesFps for PNG frames.
  std::optional<double> fps;
  double seconds = 2.0;  // running time of the effect
  // Videos only: 1 (smallest file) to 100 (best picture); nothing: the format's default.
  std::optional<int> quality;
  // A song alone, from its start at full volume with the usual fade-out (the same as
  // sound.song = SongPlacement{*audio}): what a command's --audio gives.
  std::optional<std::filesystem::path> audio;
  // The whole sound (see SoundMix); a song here and `audio` are not both given. Only a
  // format that CarriesSound takes a song; the clip sounds of one that does not are left
  // out, with a warning.
  SoundMix sound;
  OddSize oddSize = OddSize::kRoundDown;
};

// The contact sheet a folder of PNG frames gets: every frame, or an even choice of at
// most kMaxSheetFrames for longer renders, each at most kSheetThumbWidth wide.
struct SheetPlan {
  static constexpr int kMaxSheetFrames = 36;
  static constexpr int kSheetThumbWidth = 320;
  std::vector<double> times;
  int thumbWidth = 0;
  int thumbHeight = 0;
};

struct MONTAGE_VIDEO_EXPORT RenderPlan {
  std::optional<VideoFormat> format;  // nothing: PNG frames
  int width = 0;                      // even where the format needs it
  int height = 0;
  double fps = 0;
  double seconds = 0;
  int frameCount = 0;  // 1..kMaxFrames
  std::optional<int> quality;
  // The sound written: the request's, `audio` as its song; empty for PNG frames and
  // formats without sound.
  SoundMix sound;
  // What the plan changed from the request, as sentences ("MP4 needs even sizes: writing
  // 160x90 instead of 161x91").
  std::vector<std::string> warnings;
  SheetPlan sheet;  // PNG frames only

  // The effect time frame `index` shows (see Frame timing).
  [[nodiscard]] double FrameTime(int index) const { return VideoFrameTime(index, frameCount); }
  // What WriteVideo takes; only for a video.
  [[nodiscard]] VideoSettings Video() const;
};

// Checks `request` and works out its plan. Throws HostError (kBadValue, naming the field)
// for a request that cannot be rendered: a frame rate or running time that is not a
// positive number (or, for a video, outside kMinFps to the format's highest), no frame
// or more than kMaxFrames, longer than kMaxVideoSeconds, a size outside 1..the format's largest side or odd where it
// must be even, a frame larger than the format's encoder takes (LargestVideoPicture, and
// for every video format kMaxEncoderPaddedPixels), more than kMaxRenderPixels in all, a contact sheet larger than
// kMaxFrameSide a side, a quality outside 1..100 or for PNG frames, a song for a format
// without sound or given twice, a time of the sound below 0 or not a number, a volume
// outside 0..1. Nothing is read: the sound's files are opened when it is written.
MONTAGE_VIDEO_EXPORT RenderPlan PlanRender(const RenderRequest& request);

// The rules WriteVideo applies to its settings, as PlanRender applies them: throws
// HostError (kBadValue, naming the field) for settings that cannot be written.
MONTAGE_VIDEO_EXPORT void CheckVideoSettings(const VideoSettings& settings);

}  // namespace montage

#endif  // MONTAGE_RENDER_PLAN_H
