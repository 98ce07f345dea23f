// The video formats: one row each of what the writer needs to know about a format.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "ffmpeg_headers.h"
#include "montage/render_plan.h"
#include "montage/video_writer.h"
#include "video_profile.h"

namespace montage {

namespace detail {

namespace {

// VP9 tiles at least 256 pixels wide (up to four), so that libvpx's threads share each
// row of blocks.
Options Vp9Tiles(const VideoSettings& settings) {
  const int columns = std::clamp(static_cast<int>(std::log2(settings.width / 256.0)), 0, 2);
  return {{"tile-columns", std::to_string(columns)}};
}

// A GIF's delays are whole hundredths: frame k starts at k / fps rounded to them, and the
// last frame lasts up to N / fps.
Options GifLastDelay(const VideoSettings& settings, AVRational timeBase) {
  const AVRational hundredths{1, 100};
  const std::int64_t delay = av_rescale_q(settings.frameCount, timeBase, hundredths) -
                             av_rescale_q(settings.frameCount - 1, timeBase, hundredths);
  return {{"final_delay", std::to_string(std::max<std::int64_t>(delay, 1))}};
}

// The table. Choices that are not obvious:
//   MP4   x264's preset "faster": on two cores, drawing and colour conversion take
//         processor time the encoder would otherwise have; on a 1280x720 render they added
//         43 to 55 per cent to the time of veryfast alone, 25 to 38 per cent to that of
//         faster (two reference frames, subpixel refinement 4, trellis), which still
//         writes four times faster than real time with them. Constant rate factor 45 (1)
//         .. 12 (100), 23 at the default of 67. The index (moov) comes first, so that a
//         browser plays the file while it downloads.
//   WebM  libvpx's real-time mode at its fastest speed, rows encoded in parallel: on a
//         rendered slideshow the good-quality mode (speed 5) made files a third smaller at
//         the same PSNR but took nine times as long; real-time speed 6 made them no
//         smaller. Constant quality (no bit rate) 56 (1) .. 12 (100), 32 at the default
//         of 55. Frames of at most kMaxVp9PicturePixels, VP9's highest level: libvpx
//         takes about 110 bytes a pixel of the frame it encodes.
//   GIF   palette colours 4 (1) .. 256 (100), the most libimagequant may use (fewer where
//         the sample shows fewer); its own target quality, a scale like JPEG's, is left at
//         its best: given our number, it made files of quality 50 and 100 the same on
//         photographs (both 256 colours). 50 frames per second at most, as its delays
//         are whole hundredths and players show a delay of one hundredth as ten.
//   WebP  libwebp's method 2 (0 fastest .. 6 smallest) takes a third less time than its
//         default of 4, for files some 7 per cent larger; its lossy quality is the same
//         number. Pictures are at most 16383 pixels a side.
// GIF and WebP loop for ever.
constexpr VideoProfile kProfiles[] = {
    {.format = VideoFormat::kMp4,
     .extension = ".mp4",
     .name = "MP4",
     .mediaType = "video/mp4",
     .aFile = "an MP4",
     .muxer = "mp4",
     .encoder = "libx264",
     .codecName = "H.264",
     .pixels = PixelLayout::kYuv420p,
     .sound = SoundCodec::kAac,
     .evenSizes = true,
     .largestSide = kMaxFrameSide,
     .largestPicture = 0,
     .highestFps = kMaxFps,
     .defaultQuality = 67,
     .quality = {"crf", 45.0, 12.0, false},
     .encoderOptions = {{{"preset", "faster"}}},
     .muxerOptions = {{{"movflags", "+faststart"}}},
     .computedEncoderOptions = nullptr,
     .computedMuxerOptions = nullptr,
     .trailerFreesPackets = false},
    {.format = VideoFormat::kWebM,
     .extension = ".webm",
     .name = "WebM",
     .mediaType = "video/webm",
     .aFile = "a WebM",
     .muxer = "webm",
     .encoder = "libvpx-vp9",
     .codecName = "VP9",
     .pixels = PixelLayout::kYuv420p,
     .sound = SoundCodec::kOpus,
     .evenSizes = true,
     .largestSide = kMaxFrameSide,
     .largestPicture = kMaxVp9PicturePixels,
     .highestFps = kMaxFps,
     .defaultQuality = 55,
     .quality = {"crf", 56.0, 12.0, true},
     .encoderOptions = {{{"b", "0"}, {"deadline", "realtime"}, {"cpu-used", "8"}, {"row-mt", "1"}}},
     .muxerOptions = {},
     .computedEncoderOptions = Vp9Tiles,
     .computedMuxerOptions = nullptr,
     .trailerFreesPackets = false},
    {.format = VideoFormat::kGif,
     .extension = ".gif",
     .name = "GIF",
     .mediaType = "image/gif",
     .aFile = "a GIF",
     .muxer = "gif",
     .encoder = "gif",
     .codecName = "GIF",
     .pixels = PixelLayout::kPalette,
     .sound = SoundCodec::kNone,
     .evenSizes = false,
     .largestSide = kMaxFrameSide,
     .largestPicture = 0,
     .highestFps = 50.0,
     .defaultQuality = 100,
     .quality = {nullptr, 4.0, 256.0, true},
     .encoderOptions = {},
     .muxerOptions = {{{"loop", "0"}}},
     .computedEncoderOptions = nullptr,
     .computedMuxerOptions = GifLastDelay,
     .trailerFreesPackets = true},
    {.format = VideoFormat::kWebP,
     .extension = ".webp",
     .name = "WebP",
     .mediaType = "image/webp",
     .aFile = "a WebP",
     .muxer = "webp",
     .encoder = "libwebp_anim",
     .codecName = "WebP",
     .pixels = PixelLayout::kDrawn,
     .sound = SoundCodec::kNone,
     .evenSizes = false,
     .largestSide = 16383,
     .largestPicture = 0,
     .highestFps = kMaxFps,
     .defaultQuality = 75,
     .quality = {"quality", 1.0, 100.0, false},
     .encoderOptions = {{{"compression_level", "2"}}},
     .muxerOptions = {{{"loop", "0"}}},
     .computedEncoderOptions = nullptr,
     .computedMuxerOptions = nullptr,
     .trailerFreesPackets = false},
};

// The frame rate as a fraction: denominators up to this (29.97 is 2997/100).
constexpr int kRateDenominator = 100000;

}  // namespace

double QualityScale::At(int quality) const {
  const double value = atOne + (atHundred - atOne) * static_cast<double>(quality - 1) / 99.0;
  return whole ? static_cast<double>(std::lround(value)) : value;
}

const VideoProfile& ProfileOf(VideoFormat format) {
  const auto* found = std::ranges::find(kProfiles, format, &VideoProfile::format);
  return found != std::end(kProfiles) ? *found : kProfiles[0];
}

AVRational TimeBaseOf(double fps) {
  const AVRational rate = av_d2q(fps, kRateDenominator);
  return AVRational{rate.den, rate.num};
}

}  // namespace detail

using detail::ProfileOf;

std::optional<VideoFormat> VideoFormatFor(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  std::ranges::transform(extension, extension.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto* found = std::ranges::find(detail::kProfiles, extension, &detail::VideoProfile::extension);
  if (found == std::end(detail::kProfiles)) return std::nullopt;
  return found->format;
}

std::string_view VideoFormatName(VideoFormat format) { return ProfileOf(format).name; }

std::string_view VideoFormatExtension(VideoFormat format) { return ProfileOf(format).extension; }

std::string_view VideoFormatMediaType(VideoFormat format) { return ProfileOf(format).mediaType; }

bool NeedsEvenSize(VideoFormat format) { return ProfileOf(format).evenSizes; }

bool CarriesSound(VideoFormat format) { return ProfileOf(format).sound != detail::SoundCodec::kNone; }

int LargestVideoSide(VideoFormat format) { return ProfileOf(format).largestSide; }

std::int64_t LargestVideoPicture(VideoFormat format) { return ProfileOf(format).largestPicture; }

double HighestVideoFps(VideoFormat format) { return ProfileOf(format).highestFps; }

int DefaultQuality(VideoFormat format) { return ProfileOf(format).defaultQuality; }

int KeyframeInterval(double fps) {
  return static_cast<int>(std::clamp<long>(std::lround(kKeyframeSeconds * fps), 1, 1000));
}

}  // namespace montage
