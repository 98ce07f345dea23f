// Video files written from frames drawn on demand: MP4 (H.264), WebM (VP9), animated GIF
// and animated WebP, through FFmpeg's libraries, with an optional soundtrack.
//
// Frames stream from the caller to the encoder: at most a few frames are in memory at
// once, whatever the running time, and no frame is written to a file of its own (an
// animated WebP holds its compressed frames: libwebp assembles the file in memory before
// it is written). The caller's FrameSource draws on the calling thread; colour
// conversion and encoding run on threads of their own meanwhile.
//
// The file is written under a temporary name beside the target (montage/output_file.h)
// and renamed into place when complete: an error, a full disk or a cancelled write
// leaves no file that looks finished, and an existing file is replaced only by a
// complete one.
//
// Pictures: frames are written opaque, each pixel its premultiplied colour over black
// (Cairo's frames from the Renderer are opaque already). MP4 and WebM hold BT.709
// studio-range yuv420p, tagged as such; a GIF holds one palette of up to 256 colours made
// for the clip from a sample of up to 32 frames spread over it (libimagequant), every
// frame mapped onto it with ordered dithering; an animated WebP holds lossy frames.
// GIF and WebP loop for ever. An MP4 has its index (moov) before its media, so that a
// browser plays it while it downloads; MP4 and WebM have a keyframe every
// KeyframeInterval frames (5 seconds), counted from the file's first frame.
//
// Determinism: the same settings and frames give the same bytes with one build of FFmpeg
// and its encoders, on any machine: the encoders run kEncoderThreads threads whatever the
// number of cores (x264 and libvpx write other bits with another thread count).
//
// Timing: frame k starts at k / fps and lasts 1 / fps, the last one included, so that
// a video of N frames lasts N / fps. The time base is the fraction nearest fps with a
// denominator up to 100000 (29.97 is 2997/100). GIF delays are whole hundredths of a
// second: frame k starts at k / fps rounded to them.
//
// Sound (MP4: AAC at 128 kb/s; WebM: Opus at 96 kb/s; 48000 Hz stereo): see SoundMix.
//
// Threads: WriteVideo may run on several threads at once for different files. Each
// write runs two threads of its own (colour conversion; encoding and writing) besides the
// encoder's own (kEncoderThreads). FFmpeg's log is taken over on first use:
// nothing is printed, its last error on each thread goes into the messages
// (MONTAGE_FFMPEG_LOG=1 in the environment prints it all, for debugging).
#ifndef MONTAGE_VIDEO_WRITER_H
#define MONTAGE_VIDEO_WRITER_H

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "montage/drawing.h"
#include "montage/video_export.h"

namespace montage {

enum class VideoFormat {
  kMp4,   // H.264 in yuv420p, playable everywhere; sound as AAC
  kWebM,  // VP9 in yuv420p; sound as Opus
  kGif,   // 256 colours from a palette made for the clip; no sound
  kWebP,  // animated WebP; no sound
};

// The format a file name asks for by its extension, in any case (.mp4, .webm, .gif,
// .webp); nothing for any other name.
MONTAGE_VIDEO_EXPORT std::optional<VideoFormat> VideoFormatFor(const std::filesystem::path& file);
// "MP4", "WebM", "GIF", "WebP".
MONTAGE_VIDEO_EXPORT std::string_view VideoFormatName(VideoFormat format);
// The extension a file of the format is named with: ".mp4", ".webm", ".gif", ".webp".
MONTAGE_VIDEO_EXPORT std::string_view VideoFormatExtension(VideoFormat format);
// Its media type: "video/mp4", "video/webm", "image/gif", "image/webp".
MONTAGE_VIDEO_EXPORT std::string_view VideoFormatMediaType(VideoFormat format);
// Whether the format's pixel layout needs even widths and heights (MP4 and WebM).
MONTAGE_VIDEO_EXPORT bool NeedsEvenSize(VideoFormat format);
// Whether the format carries a soundtrack (MP4 and WebM).
MONTAGE_VIDEO_EXPORT bool CarriesSound(VideoFormat format);
// The most pixels a side the format holds: kMaxFrameSide (WebP: 16383).
MONTAGE_VIDEO_EXPORT int LargestVideoSide(VideoFormat format);
// The most pixels one frame of the format holds beyond the encoders' common rule
// (kMaxEncoderPaddedPixels, montage/render_plan.h): kMaxVp9PicturePixels for WebM; 0 for
// a format with no limit of its own.
MONTAGE_VIDEO_EXPORT std::int64_t LargestVideoPicture(VideoFormat format);
// The most frames per second the format plays as written: kMaxFps (montage/render_plan.h);
// a GIF 50, as its delays are whole hundredths and players show one hundredth as ten.
MONTAGE_VIDEO_EXPORT double HighestVideoFps(VideoFormat format);

// Threads of the MP4 and WebM encoders, fixed so that the bits written do not depend on
// the machine: x264's frame threads and libvpx's rows. Four keep two to three cores busy
// with the drawing and conversion threads beside them; more cores are used by rendering
// several videos (or segments of one) at once.
inline constexpr int kEncoderThreads = 4;
// Seconds between the keyframes of the formats that have them (MP4, WebM): seeking in a
// player lands on one, and a video split into segments is cut at one.
inline constexpr double kKeyframeSeconds = 5.0;
// Frames from one keyframe to the next at `fps`: kKeyframeSeconds of frames, rounded, 1
// to 1000.
MONTAGE_VIDEO_EXPORT int KeyframeInterval(double fps);

// ---- Sound --------------------------------------------------------------------------------
//
// The sound of a video is a mix, made as the frames are written: a song under the whole
// video and the own sound of clips while they are shown. Every source is any file FFmpeg
// reads (its first audio stream), decoded and resampled to 48000 Hz stereo as it is
// needed, so memory stays the same whatever the running time and however many clip
// sounds overlap. Times are seconds; a position inside a file is found by a seek and then
// decoding up to it, so that two writes of the same mix give the same sound.
//
// The mix, sample by sample:
//   song (from SongPlacement::start, times its volume, faded out at the video's end)
//     ducked to kDuckDecibels wherever a clip sound of volume above 0 plays,
//   + every clip sound (times its volume) from its `at` for its `seconds`,
//   then a limiter keeps the sum under kSoundCeilingDecibels.
// Ducking starts kDuckRampSeconds before a clip sound and ends kDuckRampSeconds after
// it, each a linear ramp, so that the song neither clicks nor jumps. The limiter looks
// kLimiterLookaheadSeconds ahead and lowers the gain smoothly before a peak that would
// pass the ceiling, and raises it again over kLimiterReleaseSeconds: loud overlapping
// sounds get quieter together instead of clipping.
//
// A clip sound that ends before its `seconds` is silent after its end, and the song
// comes back there. A mono source plays in both channels at -3 dB each, as loud as it
// was. The sound ends where the last of its sources ends: a song shorter than the video
// ends early, unfaded, and without clip sounds after it the audio stream is that much
// shorter.

// How far the song is lowered while clip sound plays: -12 dB, a quarter of its amplitude.
inline constexpr double kDuckDecibels = -12.0;
// The length of each ramp into and out of ducking.
inline constexpr double kDuckRampSeconds = 0.3;
// The most the mix reaches: -1 dBFS, headroom for the encoders' own overshoot.
inline constexpr double kSoundCeilingDecibels = -1.0;
inline constexpr double kLimiterLookaheadSeconds = 0.005;
inline constexpr double kLimiterReleaseSeconds = 0.2;

// The song under the whole video.
struct SongPlacement {
  std::filesystem::path file;
  double start = 0;    // the second of the song where the video starts, 0 or more
  double volume = 1;   // gain, 0 to 1
  double fadeOut = 1;  // seconds of linear fade to silence ending at the video's end, 0 or more
                       // (0: none; longer than the video: over the whole video). A song
                       // that ends before the video does is not faded.
};

// The own sound of one clip while it is shown. A file without an audio stream adds
// nothing (it is no error).
struct ClipSound {
  std::filesystem::path file;
  double at = 0;       // the second of the video where it starts, 0 or more
  double from = 0;     // the second of the clip that plays then, 0 or more
  double seconds = 0;  // how long it plays, 0 or more (cut at the video's end)
  double volume = 0;   // gain, 0 to 1; 0 adds nothing and does not duck the song
  // At the clip's end (its running time as the file declares it, what a looping clip's
  // pictures wrap at) it plays again from its start; otherwise silence follows its end.
  bool loop = false;
};

struct MONTAGE_VIDEO_EXPORT SoundMix {
  std::optional<SongPlacement> song;
  std::vector<ClipSound> clips;
  // No song and no clip sound of volume above 0: the video gets no audio stream.
  [[nodiscard]] bool Empty() const;
};

// What WriteVideo writes; a RenderPlan (montage/render_plan.h) makes them from a request,
// and CheckVideoSettings holds the rules.
struct VideoSettings {
  VideoFormat format = VideoFormat::kMp4;
  // 1..LargestVideoSide; even for NeedsEvenSize formats.
  int width = 640;
  int height = 360;
  // Frames per second, kMinFps to HighestVideoFps.
  double fps = 30.0;
  int frameCount = 0;  // frames to write, 1..kMaxFrames; the video lasts frameCount / fps seconds
  // 1 (smallest file) to 100 (best picture); nothing gives the format's default
  // (DefaultQuality). Each format maps it linearly onto its encoder's own scale:
  //   MP4   x264 constant rate factor 45 (1) .. 12 (100); default 67 = CRF 23; preset
  //         faster;
  //   WebM  VP9 constant quality (crf) 56 (1) .. 12 (100), rounded; default 55 = crf 32;
  //         libvpx's real-time mode at speed 8 with row multithreading;
  //   GIF   palette colours 4 (1) .. 256 (100), rounded; default 100 = 256 colours;
  //   WebP  libwebp's lossy quality, the same number; default 75; method 2.
  std::optional<int> quality;
  // The sound (see SoundMix); only for formats that CarriesSound unless Empty.
  SoundMix sound;
  // Written into the container's metadata (MP4 and WebM), key and value, such as
  // {"comment", "..."}; read back with ReadVideoTags (montage/video_join.h).
  std::vector<std::pair<std::string, std::string>> tags;
};

// The quality a format gets when none is asked for (see VideoSettings::quality): MP4 67,
// WebM 55, GIF 100, WebP 75.
MONTAGE_VIDEO_EXPORT int DefaultQuality(VideoFormat format);

// Draws frame `index` into `frame`, which has the settings' size and holds whatever was
// drawn into it before. Indices ascend within one pass over the frames; a GIF makes two
// passes (one over a sample of the frames for its palette, then every frame).
using FrameSource = std::function<void(int index, Image& frame)>;

struct VideoProgress {
  int framesDone = 0;  // frames encoded so far
  int frameCount = 0;
  double elapsedSeconds = 0;
};

// Where the time of a write went: seconds spent in each stage's work on its own thread
// (waits for the other stages left out). The encoders' own threads work beside the
// encoding thread, so encodeSeconds is the time that thread spent handing frames over
// and waiting for them to be encoded, not the processor time of the encoder.
struct VideoTimings {
  double drawSeconds = 0;     // in the FrameSource, on the calling thread
  double convertSeconds = 0;  // colour conversion (a GIF's palette included)
  double encodeSeconds = 0;   // encoding and writing, sound included
};

// Thrown by WriteVideo when `cancel` became true; the target is untouched.
class MONTAGE_VIDEO_EXPORT Cancelled : public HostError {
 public:
  MONTAGE_VIDEO_EXPORT Cancelled() : HostError(ErrorKind::kCancelled, "cancelled") {}
};

// Writes `settings.frameCount` frames from `source` into `file`. `progress` (when given)
// is called on the calling thread after frames are encoded, with framesDone growing, the
// last time with frameCount; `cancel` (when given) is polled between frames and while
// the encoder drains at the end. Throws HostError: for bad settings (CheckVideoSettings,
// before `source` is called), an unreadable song or clip sound (kCannotRead or
// kCannotDecode, field "audio", naming the file; before `source` is called too, so is a
// song without an audio stream), a failed encoder or a failed write ("cannot write FILE: No space left on
// device", kCannotWrite), Cancelled; what `source` or `progress` throws passes through.
// In every case of failure the target is left as it was and no temporary file remains.
MONTAGE_VIDEO_EXPORT VideoTimings WriteVideo(const std::filesystem::path& file, const VideoSettings& settings,
                                             const FrameSource& source,
                                             const std::function<void(const VideoProgress&)>& progress = {},
                                             const std::atomic<bool>* cancel = nullptr);

}  // namespace montage

#endif  // MONTAGE_VIDEO_WRITER_H
