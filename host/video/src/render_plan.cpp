// The rules of a render: frame counts and times, sizes, frame rates and the limits.
#include "montage/render_plan.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "video_profile.h"

namespace montage {

namespace fs = std::filesystem;

namespace {

using detail::ProfileOf;
using detail::SizeText;

// Every refusal is a kBadValue HostError naming the request field and, where one is involved, the
// file.
[[noreturn]] void Refuse(const char* field, const std::string& message, const fs::path& file = {}) {
  throw HostError(ErrorKind::kBadValue, message, {.file = file, .field = field});
}

// "MP4 and WebM": the formats that carry sound.
std::string SoundFormats() {
  std::string names;
  // Names follow CarriesSound, so a format that gains sound joins this message without a change
  // here.
  for (const VideoFormat format : {VideoFormat::kMp4, VideoFormat::kWebM, VideoFormat::kGif, VideoFormat::kWebP}) {
    if (!CarriesSound(format)) continue;
    names += (names.empty() ? "" : " and ") + std::string(VideoFormatName(format));
  }
  return names;
}

// ---- The rules, one function each --------------------------------------------------------

void CheckFps(VideoFormat format, double fps) {
  // isfinite is needed for NaN, which fails both comparisons and would otherwise pass.
  if (!std::isfinite(fps) || fps < kMinFps || fps > kMaxFps) {
    Refuse("fps", "the frame rate must be " + FormatDouble(kMinFps) + " to " + FormatDouble(kMaxFps) +
                      " frames per second, not " + FormatDouble(fps));
  }
  const detail::VideoProfile& profile = ProfileOf(format);
  // The profile's own ceiling comes after the common range, so a rate inside kMinFps..kMaxFps can
  // still be refused for one format.
  if (fps > profile.highestFps) {
    Refuse("fps", std::string(profile.aFile) + " plays at most " + FormatDouble(profile.highestFps) +
                      " frames per second, not " + FormatDouble(fps));
  }
}

void CheckSize(VideoFormat format, int width, int height) {
  const detail::VideoProfile& profile = ProfileOf(format);
  if (width < 1 || height < 1 || width > profile.largestSide || height > profile.largestSide) {
    Refuse("size", std::string(profile.aFile) + " must be 1 to " + std::to_string(profile.largestSide) +
                       " pixels wide and high, not " + SizeText(width, height));
  }
  if (profile.evenSizes && (width % 2 != 0 || height % 2 != 0)) {
    Refuse("size", std::string(profile.name) + " needs an even width and height, not " + SizeText(width, height));
  }
  // Counted in 64 bits so that two large sides cannot overflow int.
  const std::int64_t pixels = std::int64_t{width} * height;
  if (profile.largestPicture > 0 && pixels > profile.largestPicture) {
    Refuse("size", std::string(profile.aFile) + " frame holds at most " + std::to_string(profile.largestPicture) +
                       " pixels (" + profile.codecName + "'s highest level), not " + std::to_string(pixels) + " (" +
                       SizeText(width, height) + ")");
  }
  const std::int64_t padded = std::int64_t{width + kEncoderPadding} * (height + kEncoderPadding);
  if (padded > kMaxEncoderPaddedPixels) {
    // The tallest frame the encoder takes at this width, even where the format needs it.
    int tallest = static_cast<int>(kMaxEncoderPaddedPixels / (width + kEncoderPadding)) - kEncoderPadding;
    // Rounded down to even, e.g. 1081 becomes 1080, so the suggested size passes the even-size
    // rule too.
    if (profile.evenSizes) tallest -= tallest % 2;
    Refuse("size", SizeText(width, height) + " is too large for " + std::string(profile.aFile) +
                       ": its encoder takes frames whose (width + " + std::to_string(kEncoderPadding) +
                       ") x (height + " + std::to_string(kEncoderPadding) + ") is at most " +
                       std::to_string(kMaxEncoderPaddedPixels) + " pixels, so at " + std::to_string(width) +
                       " pixels wide at most " + std::to_string(tallest) + " high");
  }
}

void CheckFrameCount(int frames, double fps) {
  if (frames < 1 || frames > kMaxFrames) {
    Refuse("seconds",
           "a video must have 1 to " + std::to_string(kMaxFrames) + " frames, not " + std::to_string(frames));
  }
  // Divides by fps, so CheckFps must have run first, as CheckVideoSettings does.
  if (frames / fps > kMaxVideoSeconds) {
    Refuse("seconds", "a video of " + DurationText(frames / fps) + " is longer than " + DurationText(kMaxVideoSeconds) +
                          ", the longest a render makes");
  }
}

void CheckQuality(const std::optional<int>& quality) {
  // An absent quality passes; only a given one is held to 1..100.
  if (quality && (*quality < 1 || *quality > 100)) {
    Refuse("quality", "the quality must be 1 to 100, not " + std::to_string(*quality));
  }
}

// The values of a mix: times and lengths numbers of 0 seconds or more, volumes 0 to 1,
// every sound a file.
void CheckMixValues(const SoundMix& mix) {
  auto check = [](const std::string& owner, const fs::path& file, const char* name, double value, bool isVolume) {
    // Volume comparisons reject NaN on their own; times need isfinite as well, since infinity
    // would pass value >= 0.
    const bool fine = isVolume ? value >= 0 && value <= 1 : std::isfinite(value) && value >= 0;
    if (!fine) {
      Refuse("audio",
             owner + ": " + name + " must be " + (isVolume ? "0 to 1" : "0 seconds or more") + ", not " +
                 FormatDouble(value),
             file);
    }
  };
  if (mix.song) {
    const SongPlacement& song = *mix.song;
    // A missing file is refused before any of the song's values are checked.
    if (song.file.empty()) Refuse("audio", "the soundtrack names no file");
    const std::string owner = "the soundtrack " + song.file.string();
    check(owner, song.file, "start", song.start, false);
    check(owner, song.file, "volume", song.volume, true);
    check(owner, song.file, "fadeOut", song.fadeOut, false);
  }
  for (const ClipSound& clip : mix.clips) {
    if (clip.file.empty()) Refuse("audio", "a clip sound names no file");
    const std::string owner = "the sound of clip " + clip.file.string();
    check(owner, clip.file, "at", clip.at, false);
    check(owner, clip.file, "from", clip.from, false);
    check(owner, clip.file, "seconds", clip.seconds, false);
    check(owner, clip.file, "volume", clip.volume, true);
  }
}

// What `aFile` cannot hold when it carries no sound, in a sentence.
[[noreturn]] void RefuseSound(std::string_view aFile, const std::string& what, const fs::path& file) {
  // Reads like "X carries no sound: cannot add the soundtrack F; ... videos carry sound", with X
  // the profile's aFile and the list from SoundFormats.
  Refuse("audio",
         std::string(aFile) + " carries no sound: cannot add " + what + " " + file.string() + "; " + SoundFormats() +
             " videos carry sound",
         file);
}

// The clip sounds that would be heard.
std::vector<const ClipSound*> HeardClips(const SoundMix& mix) {
  std::vector<const ClipSound*> heard;
  for (const ClipSound& clip : mix.clips) {
    // A clip at volume 0 is silent and so never refused or warned about; callers have checked
    // volumes are 0 to 1.
    if (clip.volume > 0) heard.push_back(&clip);
  }
  return heard;
}

// The sound of settings for `aFile`: refused, song or clip sound, when it carries none.
void CheckSound(std::string_view aFile, bool carriesSound, const SoundMix& sound) {
  // Values are checked even for formats that carry sound.
  CheckMixValues(sound);
  if (carriesSound) return;
  // A soundtrack is refused outright; clip sounds only when one is heard, and only the first heard
  // clip is named.
  if (sound.song) RefuseSound(aFile, "the soundtrack", sound.song->file);
  const std::vector<const ClipSound*> heard = HeardClips(sound);
  if (!heard.empty()) RefuseSound(aFile, "the sound of clip", heard.front()->file);
}

// The sound a request asks for, as the plan writes it into `aFile`: `audio` as the song;
// for a file without sound, a song refused and clip sounds left out with a warning.
SoundMix PlanSound(const RenderRequest& request, std::string_view aFile, bool carriesSound,
                   std::vector<std::string>& warnings) {
  // `audio` is a shorthand for a song at SongPlacement's defaults; giving it as well as a song in
  // `sound` is refused.
  SoundMix sound = request.sound;
  if (request.audio) {
    if (sound.song) {
      Refuse("audio", "two soundtracks: " + request.audio->string() + " and " + sound.song->file.string(),
             *request.audio);
    }
    sound.song = SongPlacement{*request.audio};
  }
  // Checked after the merge, so the song from `audio` is held to the same rules.
  CheckMixValues(sound);
  // Unlike CheckSound, heard clips only draw a warning here, and the whole mix is dropped, silent
  // clips included.
  if (carriesSound) return sound;
  if (sound.song) RefuseSound(aFile, "the soundtrack", sound.song->file);
  const std::size_t heard = HeardClips(sound).size();
  if (heard > 0) {
    std::string sentence(aFile);
    // Uppercases the first letter for the start of a sentence, so `aFile` must not be empty: "a
    // folder of PNG frames" becomes "A folder of PNG frames carries no sound: leaving out the
    // sound of 2 clips".
    sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
    warnings.push_back(sentence + " carries no sound: leaving out the sound of " + std::to_string(heard) +
                       (heard == 1 ? " clip" : " clips"));
  }
  return {};
}

// The frames of a render of `seconds` at `fps`: a video's, or a folder's with both ends.
int FrameCount(const RenderRequest& request, double fps) {
  const double steps = std::round(fps * request.seconds);
  // 2 s at 30 fps: a video gets 60 frames, a folder 61 (both ends); 0.01 s rounds to 0 steps,
  // refused for a video but 2 frames for a folder.
  const double frames = request.format ? steps : std::max(1.0, steps) + 1;
  const std::string render =
      "a render of " + FormatDouble(request.seconds) + " s at " + FormatDouble(fps) + " frames per second";
  if (!(frames >= 1)) Refuse("seconds", render + " gives no frame");
  // The time limit is checked on the requested seconds, not on the rounded frame count.
  if (request.seconds > kMaxVideoSeconds) {
    Refuse("seconds", "a video of " + DurationText(request.seconds) + " is longer than " +
                          DurationText(kMaxVideoSeconds) + ", the longest a render makes");
  }
  if (frames > kMaxFrames) {
    Refuse("seconds",
           render + " gives more than " + std::to_string(kMaxFrames) + " frames (" + FormatDouble(frames) + ")");
  }
  return static_cast<int>(frames);
}

void CheckPixels(int width, int height, int frames) {
  // In double, since width x height x frames can pass 64-bit-safe int ranges only with care and
  // the message shows billions anyway.
  const double pixels = static_cast<double>(width) * height * frames;
  if (pixels > static_cast<double>(kMaxRenderPixels)) {
    char amount[64];
    // %.0f rounds, so 12.4e9 pixels reads "12 billion".
    std::snprintf(amount, sizeof amount, "%.0f billion pixels, more than %.0f billion", pixels / 1e9,
                  static_cast<double>(kMaxRenderPixels) / 1e9);
    Refuse("size", "a render of " + std::to_string(frames) + " frames of " + SizeText(width, height) + " draws " +
                       amount + "; ask for a smaller size or fewer frames");
  }
}

// The contact sheet of a folder of `frames` frames of `width` x `height`.
SheetPlan PlanSheet(int frames, int width, int height) {
  SheetPlan sheet;
  const int shown = std::min(SheetPlan::kMaxSheetFrames, frames);
  for (int k = 0; k < shown; ++k) {
    // Spreads the shown frames over the whole render, first and last included: 10 frames with 4
    // shown gives 0, 3, 6, 9; one shown frame is frame 0, avoiding a division by zero.
    const int at = shown == 1 ? 0 : static_cast<int>(std::lround(static_cast<double>(k) * (frames - 1) / (shown - 1)));
    sheet.times.push_back(VideoFrameTime(at, frames));
  }
  // Never wider than the frame itself.
  sheet.thumbWidth = std::min(SheetPlan::kSheetThumbWidth, width);
  // Keeps the frame's aspect and is at least 1 high: a thumb 320 wide of a 1920 x 1080 frame is
  // 180 high.
  sheet.thumbHeight =
      std::max(1, static_cast<int>(std::lround(static_cast<double>(sheet.thumbWidth) * height / width)));
  CheckContactSheetSize(shown, sheet.thumbWidth, sheet.thumbHeight);
  return sheet;
}

}  // namespace

// ---- Frame timing -----------------------------------------------------------------------------

int VideoFrameCount(double fps, double seconds) {
  // E.g. 30 fps for 2.5 s gives 75.
  const double frames = std::round(fps * seconds);
  // Fewer than one frame, NaN included, gives 0.
  if (!(frames >= 1)) return 0;
  // Too many frames gives kMaxFrames + 1, which a range check refuses, instead of a cast of a
  // value that may not fit int.
  return frames > kMaxFrames ? kMaxFrames + 1 : static_cast<int>(frames);
}

// Times run from 0 to 1 inclusive: 5 frames give 0, 0.25, 0.5, 0.75, 1; a count of 0 or 1 gives 0.
double VideoFrameTime(int index, int count) { return count <= 1 ? 0.0 : static_cast<double>(index) / (count - 1); }

std::vector<double> VideoFrameTimes(int count) {
  std::vector<double> times;
  // A negative count reserves nothing and the loop does not run, so the result is empty.
  times.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (int k = 0; k < count; ++k) times.push_back(VideoFrameTime(k, count));
  return times;
}

std::string DurationText(double seconds) {
  char text[64];
  if (!std::isfinite(seconds) || seconds < 60) {
    // Rounded to hundredths first: 7.126 becomes 7.13.
    std::snprintf(text, sizeof text, "%s s", FormatDouble(std::round(seconds * 100) / 100).c_str());
    return text;
  }
  // Whole seconds from here on: 90 gives "1 min 30 s", 3600 "1 h", 5400 "1 h 30 min", 3605 "1 h 00
  // min 05 s".
  const auto whole = static_cast<long long>(std::llround(seconds));
  const long long hours = whole / 3600;
  const long long minutes = whole / 60 % 60;
  const long long rest = whole % 60;
  if (hours == 0)
    std::snprintf(text, sizeof text, "%lld min %02lld s", minutes, rest);
  else if (rest != 0)
    std::snprintf(text, sizeof text, "%lld h %02lld min %02lld s", hours, minutes, rest);
  else if (minutes != 0)
    std::snprintf(text, sizeof text, "%lld h %02lld min", hours, minutes);
  else
    std::snprintf(text, sizeof text, "%lld h", hours);
  return text;
}

// ---- Plans ----------------------------------------------------------------------------------

VideoSettings RenderPlan::Video() const {
  // Only video plans have settings; a render of PNG frames is refused.
  if (!format) Refuse("format", "a render of PNG frames has no video settings");
  VideoSettings settings;
  settings.format = *format;
  settings.width = width;
  settings.height = height;
  settings.fps = fps;
  settings.frameCount = frameCount;
  settings.quality = quality;
  settings.sound = sound;
  return settings;
}

RenderPlan PlanRender(const RenderRequest& request) {
  RenderPlan plan;
  plan.format = request.format;
  // Videos and PNG folders default to different rates.
  plan.fps = request.fps.value_or(request.format ? kDefaultVideoFps : kDefaultFramesFps);
  plan.seconds = request.seconds;
  plan.quality = request.quality;
  // Video rates meet the common and format limits; a folder takes any finite rate above 0.
  if (request.format) {
    CheckFps(*request.format, plan.fps);
  } else if (!(std::isfinite(plan.fps) && plan.fps > 0)) {
    Refuse("fps", "the frame rate must be a number of frames per second above 0, not " + FormatDouble(plan.fps));
  }
  if (!(std::isfinite(plan.seconds) && plan.seconds > 0)) {
    Refuse("seconds", "the running time must be a number of seconds above 0, not " + FormatDouble(plan.seconds));
  }
  // Only after fps and seconds are known finite and positive.
  plan.frameCount = FrameCount(request, plan.fps);
  plan.width = request.width;
  plan.height = request.height;

  // A folder takes no quality, drops clip sounds with a warning, refuses a soundtrack and is held
  // to kMaxFrameSide rather than a profile.
  if (!request.format) {
    if (request.quality) Refuse("quality", "the quality is for videos; PNG frames are lossless");
    plan.sound = PlanSound(request, "a folder of PNG frames", false, plan.warnings);
    if (plan.width < 1 || plan.height < 1 || plan.width > kMaxFrameSide || plan.height > kMaxFrameSide) {
      Refuse("size", "a frame must be 1 to " + std::to_string(kMaxFrameSide) + " pixels wide and high, not " +
                         SizeText(plan.width, plan.height));
    }
    CheckPixels(plan.width, plan.height, plan.frameCount);
    plan.sheet = PlanSheet(plan.frameCount, plan.width, plan.height);
    return plan;
  }

  const VideoFormat format = *request.format;
  const std::string name(VideoFormatName(format));
  const bool odd = plan.width % 2 != 0 || plan.height % 2 != 0;
  // Rounds down only when the format needs even sizes, the caller chose kRoundDown and both sides
  // are positive: 1921 x 1081 becomes 1920 x 1080 with a warning, while 1 x 500 gives width 0 and
  // is refused; other odd sizes reach CheckSize, which refuses them.
  if (NeedsEvenSize(format) && odd && request.oddSize == OddSize::kRoundDown && plan.width >= 1 && plan.height >= 1) {
    const int evenWidth = plan.width - plan.width % 2;
    const int evenHeight = plan.height - plan.height % 2;
    if (evenWidth < 2 || evenHeight < 2) {
      Refuse("size", name + " needs even sizes of at least 2x2, not " + SizeText(plan.width, plan.height));
    }
    plan.warnings.push_back(name + " needs even sizes: writing " + SizeText(evenWidth, evenHeight) + " instead of " +
                            SizeText(plan.width, plan.height));
    plan.width = evenWidth;
    plan.height = evenHeight;
  }
  CheckSize(format, plan.width, plan.height);
  CheckQuality(plan.quality);
  plan.sound = PlanSound(request, ProfileOf(format).aFile, CarriesSound(format), plan.warnings);
  // Counted with the size after rounding down.
  CheckPixels(plan.width, plan.height, plan.frameCount);
  return plan;
}

void CheckVideoSettings(const VideoSettings& settings) {
  CheckSize(settings.format, settings.width, settings.height);
  // Fps before frame count, since CheckFrameCount divides by it; here heard clip sounds on a
  // soundless format are refused, not warned about as in PlanRender.
  CheckFps(settings.format, settings.fps);
  CheckFrameCount(settings.frameCount, settings.fps);
  CheckQuality(settings.quality);
  CheckSound(ProfileOf(settings.format).aFile, CarriesSound(settings.format), settings.sound);
}

}  // namespace montage
