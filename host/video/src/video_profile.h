// The video formats as data: one row per format of everything the writer needs to know
// about it (its names, the muxer and encoder that write it, what the encoder takes, its
// limits and its quality scale). The muxer, the encoder, the frame conversion and the
// checks of the settings read their row instead of switching on the format, so that a
// new format is one row of the table in video_format.cpp.
#ifndef MONTAGE_VIDEO_VIDEO_PROFILE_H
#define MONTAGE_VIDEO_VIDEO_PROFILE_H

extern "C" {
#include <libavutil/rational.h>
}

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "montage/video_writer.h"

namespace montage::detail {

// What the video encoder takes, and so what the frame conversion makes of a drawn frame.
enum class PixelLayout {
  kYuv420p,  // BT.709 studio-range yuv420p, converted by our own converter (yuv420.h)
  kPalette,  // 8-bit indices into one palette made for the clip (libimagequant)
  kDrawn,    // the drawn frame itself (native-order ARGB), made opaque
};

// The soundtrack's codec; kNone for formats that carry no sound.
enum class SoundCodec { kNone, kAac, kOpus };

// An option of FFmpeg's encoder or muxer, set by name; a null key ends a list.
struct Option {
  const char* key = nullptr;
  const char* value = nullptr;
};
// Options computed from the settings (a value that depends on the size or the timing).
using Options = std::vector<std::pair<std::string, std::string>>;

// How quality 1..100 maps onto the encoder's own scale: linearly from `atOne` to
// `atHundred`, rounded to a whole number when `whole`.
struct QualityScale {
  const char* option = nullptr;  // the encoder option that takes it; null: the palette's colours
  double atOne = 1;
  double atHundred = 100;
  bool whole = false;
  [[nodiscard]] double At(int quality) const;
};

struct VideoProfile {
  VideoFormat format;
  std::string_view extension;  // ".mp4"
  std::string_view name;       // "MP4"
  std::string_view mediaType;  // "video/mp4"
  std::string_view aFile;      // the format in a sentence: "an MP4", "a GIF"

  const char* muxer;      // FFmpeg's muxer
  const char* encoder;    // FFmpeg's encoder
  const char* codecName;  // the codec in messages: "H.264"
  PixelLayout pixels;
  SoundCodec sound;

  bool evenSizes;   // the pixel layout needs even widths and heights
  int largestSide;  // pixels a side at most
  // Pixels of one frame at most beyond the encoders' common rule; 0: none of its own.
  std::int64_t largestPicture = 0;
  double highestFps;   // frames per second at most
  int defaultQuality;  // when none is asked for
  QualityScale quality;

  std::array<Option, 6> encoderOptions;
  std::array<Option, 2> muxerOptions;
  // Encoder and muxer options that depend on the settings; null for none.
  Options (*computedEncoderOptions)(const VideoSettings& settings) = nullptr;
  Options (*computedMuxerOptions)(const VideoSettings& settings, AVRational timeBase) = nullptr;
  // The muxer frees the last packet it holds only when the trailer is written, so a
  // write that stops early still writes one (into the temporary file) not to leak it.
  bool trailerFreesPackets = false;
};

// The row of `format`.
const VideoProfile& ProfileOf(VideoFormat format);

// The time base of a video at `fps`: the fraction nearest 1 / fps with a numerator up to
// 100000 (29.97 frames per second is 100/2997). Frame k starts at tick k.
AVRational TimeBaseOf(double fps);

// "WIDTHxHEIGHT".
inline std::string SizeText(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

}  // namespace montage::detail

#endif  // MONTAGE_VIDEO_VIDEO_PROFILE_H
