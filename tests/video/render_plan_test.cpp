// The render plan: frame counts and times, sizes made even, the contact sheet of a folder
// of frames, and refusals that name the field of the request they concern.
#include "montage/render_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using montage::ErrorKind;
using montage::OddSize;
using montage::RenderPlan;
using montage::RenderRequest;
using montage::VideoFormat;

// Builds a request that defaults to 160x90, 10 fps and 2 seconds. A format of nullopt asks for a
// folder of PNG frames, and an fps of nullopt lets PlanRender pick the format's default rate.
RenderRequest Request(std::optional<VideoFormat> format, int width = 160, int height = 90,
                      std::optional<double> fps = 10.0, double seconds = 2.0) {
  RenderRequest request;
  request.format = format;
  request.width = width;
  request.height = height;
  request.fps = fps;
  request.seconds = seconds;
  return request;
}

TEST(RenderPlan, FrameCountsAndTimesOfVideosAndFolders) {
  struct Case {
    const char* label;
    RenderRequest request;
    // The rate PlanRender settled on. It differs from the request only when the request's fps is
    // nullopt, as in the default-rate cases (30 for a WebM, 10 for frames).
    double fps;  // as planned
    int frames;
  };
  // Traced counts: 10 x 2.1 = 21 video frames, while a folder's 10 x 2 = 20 gains both ends for
  // 21. 30 x 2 = 60. 1 x 0.6 rounds to 1. A folder's 1 x 0.1 rounds to 0, yet still gives 2. 29.97
  // x 10 = 299.7 rounds to 300.
  const Case cases[] = {
      {"a video: round(fps * seconds)", Request(VideoFormat::kMp4, 160, 90, 10.0, 2.1), 10.0, 21},
      {"frames: both ends of round(fps * seconds)", Request(std::nullopt, 160, 90, 10.0, 2.0), 10.0, 21},
      {"a video's default rate", Request(VideoFormat::kWebM, 160, 90, std::nullopt, 2.0), 30.0, 60},
      {"frames' default rate", Request(std::nullopt, 160, 90, std::nullopt, 2.0), 10.0, 21},
      {"a single video frame", Request(VideoFormat::kGif, 160, 90, 1.0, 0.6), 1.0, 1},
      {"frames never fewer than both ends", Request(std::nullopt, 160, 90, 1.0, 0.1), 1.0, 2},
      {"29.97 fps", Request(VideoFormat::kMp4, 160, 90, 29.97, 10.0), 29.97, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RenderPlan plan = montage::PlanRender(c.request);
    EXPECT_EQ(plan.fps, c.fps);
    ASSERT_EQ(plan.frameCount, c.frames);
    EXPECT_EQ(plan.FrameTime(0), 0.0);
    // FrameTime spans the effect from 0 to 1, so the last frame is at 1. A single frame sits at 0
    // rather than dividing by N - 1 = 0.
    EXPECT_EQ(plan.FrameTime(c.frames - 1), c.frames == 1 ? 0.0 : 1.0);
    // VideoFrameTimes takes only a count. It must agree with plan.FrameTime exactly, which is why
    // the loop compares with EXPECT_EQ rather than a tolerance.
    const std::vector<double> times = montage::VideoFrameTimes(c.frames);
    ASSERT_EQ(times.size(), static_cast<std::size_t>(c.frames));
    for (int k = 0; k < c.frames; ++k) {
      // Exactly k / (N - 1), bit for bit, whoever asks.
      const double expected = c.frames == 1 ? 0.0 : static_cast<double>(k) / (c.frames - 1);
      EXPECT_EQ(plan.FrameTime(k), expected) << k;
      EXPECT_EQ(times[static_cast<std::size_t>(k)], expected) << k;
    }
  }
  // A video of 2.1 s and a folder of 2 s at 10 fps show the same 21 moments.
  const RenderPlan video = montage::PlanRender(Request(VideoFormat::kMp4, 160, 90, 10.0, 2.1));
  const RenderPlan frames = montage::PlanRender(Request(std::nullopt, 160, 90, 10.0, 2.0));
  // Both plans have 21 frames, so frame k falls at k / 20 in each, whatever the seconds asked for.
  for (int k = 0; k < 21; ++k) EXPECT_EQ(video.FrameTime(k), frames.FrameTime(k)) << k;
}

TEST(RenderPlan, OddSizesAreMadeEvenWhereTheFormatNeedsIt) {
  struct Case {
    std::optional<VideoFormat> format;
    int width;
    int height;
    int planWidth;
    int planHeight;
    const char* warning;  // empty: none
  };
  // MP4 and WebM round each odd side down (161 to 160, 3 to 2) with one warning. GIF, WebP and PNG
  // frames keep odd sizes, even 1x1, without a warning.
  const Case cases[] = {
      {VideoFormat::kMp4, 161, 91, 160, 90, "MP4 needs even sizes: writing 160x90 instead of 161x91"},
      {VideoFormat::kWebM, 160, 3, 160, 2, "WebM needs even sizes: writing 160x2 instead of 160x3"},
      {VideoFormat::kMp4, 160, 90, 160, 90, ""},
      {VideoFormat::kGif, 161, 91, 161, 91, ""},
      {VideoFormat::kWebP, 1, 1, 1, 1, ""},
      {std::nullopt, 161, 91, 161, 91, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const RenderPlan plan = montage::PlanRender(Request(c.format, c.width, c.height));
    EXPECT_EQ(plan.width, c.planWidth);
    EXPECT_EQ(plan.height, c.planHeight);
    // An empty warning text stands for no warning, tested by its first character.
    if (*c.warning == '\0') {
      EXPECT_TRUE(plan.warnings.empty());
    } else {
      EXPECT_EQ(plan.warnings, std::vector<std::string>{c.warning});
    }
    // Only a video plan has a format. Its Video() settings must pass the writer's own
    // CheckVideoSettings at the evened size.
    if (plan.format) {
      const montage::VideoSettings settings = plan.Video();
      EXPECT_EQ(settings.width, c.planWidth);
      EXPECT_NO_THROW(montage::CheckVideoSettings(settings));
    }
  }
}

TEST(RenderPlan, RefusalsNameTheField) {
  struct Case {
    const char* label;
    RenderRequest request;
    const char* field;
    const char* message;  // a part of it
  };
  // Takes the request by value, so each case changes its own copy of mp4 or frames and never the
  // shared bases.
  auto with = [](RenderRequest request, auto change) {
    change(request);
    return request;
  };
  // Captured by reference in the lambdas that need them.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  const RenderRequest mp4 = Request(VideoFormat::kMp4);
  const RenderRequest frames = Request(std::nullopt);
  // Traced numbers: 0.1 fps x 1 s rounds to 0 frames. 1000 x 700 = 700000 frames. A folder's 1000
  // x 648 = 648000 plus both ends is 648001. 16384x16384 at 1000 fps for 6 s is 6001 frames of
  // 268435456 pixels, about 1611 billion. The contact sheet case has the default 21 frames.
  const Case cases[] = {
      {"fps not a number", with(mp4, [&](RenderRequest& r) { r.fps = nan; }), "fps", "frames per second, not NaN"},
      {"fps too high", with(mp4, [](RenderRequest& r) { r.fps = 1000.5; }), "fps", "0.01 to 1000 frames per second"},
      {"fps of a GIF", Request(VideoFormat::kGif, 160, 90, 60.0), "fps", "a GIF plays at most 50 frames per second"},
      {"fps of frames", with(frames, [](RenderRequest& r) { r.fps = 0; }), "fps", "above 0, not 0"},
      {"seconds", with(mp4, [&](RenderRequest& r) { r.seconds = infinity; }), "seconds", "above 0, not Infinity"},
      {"no frame", Request(VideoFormat::kMp4, 160, 90, 0.1, 1.0), "seconds", "gives no frame"},
      {"too many frames", Request(VideoFormat::kMp4, 160, 90, 1000.0, 700.0), "seconds", "more than 648000 frames"},
      {"too many PNG frames", Request(std::nullopt, 160, 90, 1000.0, 648.0), "seconds", "more than 648000 frames"},
      {"too long", Request(VideoFormat::kMp4, 160, 90, 1.0, 3 * 3600.0 + 1), "seconds",
       "a video of 3 h 00 min 01 s is longer than 3 h, the longest a render makes"},
      {"odd and refused",
       with(mp4,
            [](RenderRequest& r) {
              r.width = 161;
              r.oddSize = OddSize::kRefuse;
            }),
       "size", "MP4 needs an even width and height, not 161x90"},
      {"even below 2x2", Request(VideoFormat::kWebM, 1, 1), "size", "WebM needs even sizes of at least 2x2, not 1x1"},
      {"WebP's largest side", Request(VideoFormat::kWebP, 16384, 90), "size", "1 to 16383 pixels wide and high"},
      {"a frame too large", Request(std::nullopt, 16385, 90), "size", "1 to 16384 pixels wide and high"},
      {"too many pixels", Request(std::nullopt, 16384, 16384, 1000.0, 6.0), "size",
       "a render of 6001 frames of 16384x16384 draws 1611 billion pixels, more than 1344 billion"},
      {"a contact sheet too tall", Request(std::nullopt, 1, 16384), "size", "contact sheet of 21 frames of 1x16384"},
      {"quality", with(mp4, [](RenderRequest& r) { r.quality = 101; }), "quality", "1 to 100, not 101"},
      {"quality of frames", with(frames, [](RenderRequest& r) { r.quality = 50; }), "quality", "lossless"},
      {"sound in a GIF", with(Request(VideoFormat::kGif), [](RenderRequest& r) { r.audio = "song.mp3"; }), "audio",
       "a GIF carries no sound: cannot add the soundtrack song.mp3; MP4 and WebM videos carry sound"},
      {"sound with frames", with(frames, [](RenderRequest& r) { r.audio = "song.mp3"; }), "audio",
       "a folder of PNG frames carries no sound"},
      {"a song given twice",
       with(mp4,
            [](RenderRequest& r) {
              r.audio = "song.mp3";
              r.sound.song = montage::SongPlacement{"other.mp3"};
            }),
       "audio", "two soundtracks: song.mp3 and other.mp3"},
      {"a song's start before 0",
       with(mp4,
            [](RenderRequest& r) {
              r.sound.song = montage::SongPlacement{"song.mp3", -1};
            }),
       "audio", "the soundtrack song.mp3: start must be 0 seconds or more, not -1"},
      {"a song's volume above 1",
       with(mp4,
            [](RenderRequest& r) {
              r.sound.song = montage::SongPlacement{"song.mp3", 0, 1.5};
            }),
       "audio", "the soundtrack song.mp3: volume must be 0 to 1, not 1.5"},
      {"a clip sound's length not a number",
       with(mp4,
            [&](RenderRequest& r) {
              r.sound.clips = {{"boat.mp4", 1, 0, nan, 0.4}};
            }),
       "audio", "the sound of clip boat.mp4: seconds must be 0 seconds or more, not NaN"},
      {"a clip sound without a file",
       with(mp4,
            [](RenderRequest& r) {
              r.sound.clips = {{"", 1, 0, 2, 0.4}};
            }),
       "audio", "a clip sound names no file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      (void)montage::PlanRender(c.request);
      // PlanRender returning at all is a failure, since each case must be refused.
      ADD_FAILURE() << "planned";
    } catch (const montage::HostError& error) {
      EXPECT_EQ(error.Kind(), ErrorKind::kBadValue);
      EXPECT_EQ(error.Field(), c.field);
      // The message is matched as a part of what(), so wording around it may vary.
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
      // An audio refusal on a request with --audio also names that file, including when the clash
      // is with a second song.
      if (c.request.audio && error.Field() == "audio") {
        EXPECT_EQ(error.File(), *c.request.audio);
      }
    }
  }
}

// The MP4 limit traced: (16384 + 128) x (16128 + 128) = 268419072 fits under 268435455, while a
// height of 16130 gives 268452096. For WebM, 8192x4352 and 16384x2176 both equal 35651584, the VP9
// cap.
TEST(RenderPlan, FramesLargerThanTheEncoderTakesAreRefusedNamingTheLimit) {
  // The largest frames each format's encoder was seen to open and write, and the first
  // ones refused, with what the refusal names.
  struct Case {
    VideoFormat format;
    int width, height;                // written
    int refusedWidth, refusedHeight;  // refused
    const char* message;              // a part of the refusal
  };
  const Case cases[] = {
      {VideoFormat::kMp4, 16384, 16128, 16384, 16130,
       "16384x16130 is too large for an MP4: its encoder takes frames whose (width + 128) x (height + 128) is at "
       "most 268435455 pixels, so at 16384 pixels wide at most 16128 high"},
      {VideoFormat::kMp4, 16254, 16254, 16384, 16384, "at 16384 pixels wide at most 16128 high"},
      {VideoFormat::kGif, 16384, 16128, 16384, 16129, "16384x16129 is too large for a GIF"},
      {VideoFormat::kGif, 16255, 16255, 16256, 16256, "at 16256 pixels wide at most 16255 high"},
      {VideoFormat::kWebP, 16383, 16129, 16383, 16130, "at 16383 pixels wide at most 16129 high"},
      {VideoFormat::kWebM, 8192, 4352, 8192, 4354,
       "a WebM frame holds at most 35651584 pixels (VP9's highest level), not 35667968 (8192x4354)"},
      {VideoFormat::kWebM, 16384, 2176, 16384, 16384, "not 268435456 (16384x16384)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(montage::VideoFormatName(c.format)) + " " + std::to_string(c.refusedWidth) + "x" +
                 std::to_string(c.refusedHeight));
    // At 1 fps for 1 s the plan has one frame, so only the frame size, not the pixel total,
    // decides the outcome.
    const montage::RenderPlan plan = montage::PlanRender(Request(c.format, c.width, c.height, 1.0, 1.0));
    EXPECT_EQ(plan.width, c.width);
    EXPECT_EQ(plan.height, c.height);
    try {
      (void)montage::PlanRender(Request(c.format, c.refusedWidth, c.refusedHeight, 1.0, 1.0));
      ADD_FAILURE() << "planned";
    } catch (const montage::HostError& error) {
      EXPECT_EQ(error.Kind(), ErrorKind::kBadValue);
      EXPECT_EQ(error.Field(), "size");
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
    // The writer's own check draws the same line.
    montage::VideoSettings settings = montage::PlanRender(Request(c.format, c.width, c.height, 1.0, 1.0)).Video();
    EXPECT_NO_THROW(montage::CheckVideoSettings(settings));
    settings.width = c.refusedWidth;
    settings.height = c.refusedHeight;
    EXPECT_THROW(montage::CheckVideoSettings(settings), montage::HostError);
  }
}

TEST(RenderPlan, TheSoundIsWhatTheFormatCarries) {
  // The fields after the file end with the volume. The lake clip is at volume 0, silent.
  const montage::ClipSound heard{"boat.mp4", 1, 0, 2, 0.4};
  const montage::ClipSound unheard{"lake.mp4", 3, 0, 2, 0};
  struct Case {
    const char* label;
    RenderRequest request;
    bool song;            // the song of --audio is planned
    std::size_t clips;    // clip sounds planned
    const char* warning;  // empty: none
  };
  // Every case carries both clip sounds, and the song only when audio is asked for.
  auto with = [&](std::optional<VideoFormat> format, bool audio) {
    RenderRequest request = Request(format);
    if (audio) request.audio = "song.mp3";
    request.sound.clips = {heard, unheard};
    return request;
  };
  // A format that carries sound keeps both clip sounds, the silent one too. Where they are left
  // out, the warning counts 1 clip, not counting the silent one.
  const Case cases[] = {
      {"an MP4 takes a song and clip sounds", with(VideoFormat::kMp4, true), true, 2, ""},
      {"a WebM takes clip sounds alone", with(VideoFormat::kWebM, false), false, 2, ""},
      {"a GIF leaves clip sounds out", with(VideoFormat::kGif, false), false, 0,
       "A GIF carries no sound: leaving out the sound of 1 clip"},
      {"PNG frames leave clip sounds out", with(std::nullopt, false), false, 0,
       "A folder of PNG frames carries no sound: leaving out the sound of 1 clip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RenderPlan plan = montage::PlanRender(c.request);
    // The song comes from --audio alone, since no case sets sound.song.
    ASSERT_EQ(plan.sound.song.has_value(), c.song);
    if (c.song) {
      // --audio is the song from its start, at full volume, with the usual fade.
      EXPECT_EQ(plan.sound.song->file, "song.mp3");
      EXPECT_EQ(plan.sound.song->start, 0);
      EXPECT_EQ(plan.sound.song->volume, 1);
      EXPECT_EQ(plan.sound.song->fadeOut, 1);
    }
    EXPECT_EQ(plan.sound.clips.size(), c.clips);
    if (*c.warning == '\0') {
      EXPECT_TRUE(plan.warnings.empty());
    } else {
      EXPECT_EQ(plan.warnings, std::vector<std::string>{c.warning});
    }
    if (plan.format) {
      // The video settings carry the same clip sounds as the plan.
      EXPECT_EQ(plan.Video().sound.clips.size(), c.clips);
    }
  }
}

TEST(RenderPlan, AFolderOfFramesGetsASheetOfAtMost36EvenlyChosenFrames) {
  struct Case {
    RenderRequest request;
    std::size_t shown;
    int thumbWidth;
    int thumbHeight;
  };
  // Frame counts traced: 10 x 2 = 20 plus both ends is 21, all shown. 50 x 2 + 1 = 101, cut to 36.
  // 1 x 1 + 1 = 2, shown whole.
  const Case cases[] = {
      {Request(std::nullopt, 160, 90, 10.0, 2.0), 21, 160, 90},
      {Request(std::nullopt, 1280, 720, 50.0, 2.0), 36, 320, 180},
      {Request(std::nullopt, 640, 1, 1.0, 1.0), 2, 320, 1},
  };
  for (const Case& c : cases) {
    const RenderPlan plan = montage::PlanRender(c.request);
    // Traces the frame count, which the cases give only indirectly.
    SCOPED_TRACE(plan.frameCount);
    ASSERT_EQ(plan.sheet.times.size(), c.shown);
    // The sheet always holds the first and last frames.
    EXPECT_EQ(plan.sheet.times.front(), 0.0);
    EXPECT_EQ(plan.sheet.times.back(), 1.0);
    for (const double time : plan.sheet.times) {
      // Each is the time of one of the frames written.
      const double k = time * (plan.frameCount - 1);
      EXPECT_EQ(plan.FrameTime(static_cast<int>(std::lround(k))), time);
    }
    EXPECT_EQ(plan.sheet.thumbWidth, c.thumbWidth);
    EXPECT_EQ(plan.sheet.thumbHeight, c.thumbHeight);
  }
  // A video has no sheet.
  EXPECT_TRUE(montage::PlanRender(Request(VideoFormat::kMp4)).sheet.times.empty());
}

// Checks each format's rules through the public helpers, then that PlanRender's fps limit matches
// HighestVideoFps.
TEST(RenderPlan, EachFormatsRulesComeFromItsRow) {
  struct Case {
    VideoFormat format;
    bool even;
    bool sound;
    int largestSide;
    double highestFps;
    int defaultQuality;
  };
  const Case cases[] = {
      {VideoFormat::kMp4, true, true, 16384, 1000, 67},
      {VideoFormat::kWebM, true, true, 16384, 1000, 55},
      {VideoFormat::kGif, false, false, 16384, 50, 100},
      {VideoFormat::kWebP, false, false, 16383, 1000, 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(montage::VideoFormatName(c.format));
    EXPECT_EQ(montage::NeedsEvenSize(c.format), c.even);
    EXPECT_EQ(montage::CarriesSound(c.format), c.sound);
    EXPECT_EQ(montage::LargestVideoSide(c.format), c.largestSide);
    // Only WebM caps a frame's total pixels. The other formats report 0 here and are bounded by
    // their sides instead.
    EXPECT_EQ(montage::LargestVideoPicture(c.format),
              c.format == VideoFormat::kWebM ? montage::kMaxVp9PicturePixels : std::int64_t{0});
    EXPECT_EQ(montage::HighestVideoFps(c.format), c.highestFps);
    EXPECT_EQ(montage::DefaultQuality(c.format), c.defaultQuality);
    // The plan and the writer's check draw the same lines.
    RenderRequest highest = Request(c.format, 160, 90, c.highestFps, 1.0);
    // The highest rate itself must still be planned, so the limit is inclusive.
    EXPECT_NO_THROW((void)montage::PlanRender(highest));
    // The next double above the limit, just above 50 for a GIF, must already be refused, so no
    // rate between the limit and the next value slips through.
    highest.fps = std::nextafter(c.highestFps, 2000.0);
    EXPECT_THROW((void)montage::PlanRender(highest), montage::HostError);
  }
}

}  // namespace
