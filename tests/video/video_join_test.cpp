// Segments of a video and their joining: where the video is cut, and what the join
// refuses, before it writes anything.
#include "montage/video_join.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_test_support.h"

namespace {

namespace fs = std::filesystem;
using montage::FrameRange;
using montage::SegmentFrames;
using montage::VideoFormat;

// Each case lists what SegmentFrames returns for segments 1 to count, so one wrong boundary shows
// with the whole split. The expected boundaries sit at interval k·intervals/count rounded. For 201
// frames in 2, 5/2 = 2.5 becomes 3 intervals, which is frame 150. For 18000 frames in 7, 120/7 =
// 17.14, 34.29, 51.43 and 68.57 become 17, 34, 51 and 69, so the fourth segment holds 18 intervals
// and the others 17.
TEST(Segments, CutAtKeyframesIntoNearlyEqualRangesThatTileTheVideo) {
  struct Case {
    int frames;
    double fps;
    int count;
    std::vector<FrameRange> expected;
  };
  // Keyframes every 150 frames at 30 fps, every 50 at 10.
  const std::vector<Case> cases = {
      {200, 10, 4, {{0, 50}, {50, 100}, {100, 150}, {150, 200}}},
      {200, 10, 1, {{0, 200}}},
      // 201 frames: five intervals, the last of one frame.
      {201, 10, 2, {{0, 150}, {150, 201}}},
      {201, 10, 5, {{0, 50}, {50, 100}, {100, 150}, {150, 200}, {200, 201}}},
      // 10 minutes at 30 fps: 120 intervals.
      {18000, 30, 4, {{0, 4500}, {4500, 9000}, {9000, 13500}, {13500, 18000}}},
      {18000,
       30,
       7,
       {{0, 2550}, {2550, 5100}, {5100, 7650}, {7650, 10350}, {10350, 12900}, {12900, 15450}, {15450, 18000}}},
      {1, 30, 1, {{0, 1}}},
  };
  // SegmentFrames numbers segments from 1, so k runs from 1 to count, and the trace names the case
  // when a comparison fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frames) + " frames in " + std::to_string(c.count));
    std::vector<FrameRange> got;
    for (int k = 1; k <= c.count; ++k) got.push_back(SegmentFrames(c.frames, c.fps, k, c.count));
    EXPECT_EQ(got, c.expected);
  }
  // Every split of every length tiles the video with non-empty ranges.
  for (int frames = 1; frames <= 700; frames += 13) {
    // Intervals of 50 frames, with a short last one counted: 201 frames give (201 + 49) / 50 = 5.
    // Every count from 1 up to that many must cut; one more is refused, as the next test shows.
    const int intervals = (frames + 49) / 50;
    for (int count = 1; count <= intervals; ++count) {
      int next = 0;
      for (int k = 1; k <= count; ++k) {
        const FrameRange range = SegmentFrames(frames, 10, k, count);
        // Each range starts where the one before ended, the first at 0. With the last end equal to
        // frames, the ranges cover the video with no gap or overlap.
        ASSERT_EQ(range.first, next) << frames << " " << k << "/" << count;
        ASSERT_GT(range.Count(), 0);
        // Every segment starts on a keyframe.
        ASSERT_EQ(range.first % 50, 0);
        next = range.end;
      }
      ASSERT_EQ(next, frames);
    }
  }
}

// Each request is refused with a bad-value error on the field segment, and a message holding the
// given text. The cases are more segments than keyframe intervals, a segment number outside 1 to
// n, and no segments at all.
TEST(Segments, RefuseWhatCannotBeCut) {
  struct Case {
    int frames;
    int k;
    int n;
    const char* message;
  };
  for (const Case& c :
       {Case{200, 1, 5, "a video of 200 frames has 4 keyframe interval(s) of 50 frames"},
        Case{200, 0, 2, "segment 0 of 2 does not exist"}, Case{200, 3, 2, "segment 3 of 2 does not exist"},
        Case{200, 1, 0, "1 or more segments, not 0"}}) {
    SCOPED_TRACE(c.message);
    // Reaching ADD_FAILURE means nothing was thrown. A HostError of another kind fails the
    // expectations in the catch, and any other exception escapes and fails the test.
    try {
      (void)SegmentFrames(c.frames, 10, c.k, c.n);
      ADD_FAILURE() << "not refused";
    } catch (const montage::HostError& error) {
      EXPECT_EQ(error.Kind(), montage::ErrorKind::kBadValue);
      EXPECT_EQ(error.Field(), "segment");
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

// Parts that cannot make the video are refused naming the part, and nothing is written.
TEST(Joins, RefusePartsThatDoNotMakeTheVideo) {
  // Three 10-frame parts are written into this folder. After each refused join the folder must
  // still hold exactly those three entries: neither the output nor a temporary file.
  const ScratchFolder folder("join");
  montage::VideoSettings settings;
  settings.width = 64;
  settings.height = 36;
  settings.fps = 10;
  settings.frameCount = 20;
  const auto paint = [](int index, montage::Image& frame) {
    // Red rises by 10 a frame, so no two frames are alike.
    frame.Fill(montage::Colour{static_cast<std::uint8_t>(index * 10), 80, 160, 255});
  };
  // Ten frames of the video's settings, in `format`, `width` pixels wide.
  auto part = [&](const std::string& name, VideoFormat format, int width) {
    // Each part copies the whole video's settings and changes only format, width and frame count,
    // so a refusal comes from that one difference.
    montage::VideoSettings ten = settings;
    ten.format = format;
    ten.width = width;
    ten.frameCount = 10;
    montage::WriteVideo(folder.Path() / name, ten, paint);
  };
  part("ten.mp4", VideoFormat::kMp4, 64);
  part("wide.mp4", VideoFormat::kMp4, 80);
  part("ten.webm", VideoFormat::kWebM, 64);
  const fs::path ten = folder.Path() / "ten.mp4";
  const fs::path out = folder.Path() / "joined.mp4";

  struct Case {
    const char* name;
    std::vector<montage::VideoPart> parts;
    VideoFormat format;
    std::string message;
  };
  // Messages name the failing part by its file name. none.mp4 is never written, so reading it must
  // fail. The GIF case gives parts that add up to 20 frames and is refused for its format alone.
  const std::vector<Case> cases = {
      {"frames that do not add up", {{ten, 10}}, VideoFormat::kMp4, "the parts hold 10 frames, the video 20"},
      {"a part shorter than said", {{ten, 12}, {ten, 8}}, VideoFormat::kMp4, "ten.mp4: it holds 10 frames, not 12"},
      {"a part of another size",
       {{ten, 10}, {folder.Path() / "wide.mp4", 10}},
       VideoFormat::kMp4,
       "wide.mp4: its frames are 80x36, the video's 64x36"},
      {"a part of another codec",
       {{ten, 10}, {folder.Path() / "ten.webm", 10}},
       VideoFormat::kMp4,
       "ten.webm: it holds vp9 video, not H.264"},
      {"a part that is no video",
       {{ten, 10}, {folder.Path() / "none.mp4", 10}},
       VideoFormat::kMp4,
       "cannot read " + (folder.Path() / "none.mp4").string()},
      {"a format without keyframes", {{ten, 10}, {ten, 10}}, VideoFormat::kGif, "segments are written as MP4 or WebM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    montage::VideoSettings whole = settings;
    whole.format = c.format;
    try {
      montage::JoinVideo(out, c.parts, whole);
      ADD_FAILURE() << "not refused";
    } catch (const montage::HostError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
    // Checked after every case, including when the join threw, since a refusal must come before
    // anything is written.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 3)
        << "no temporary file left";
  }
  // The same part twice makes a whole video of twice its frames.
  montage::JoinVideo(out, {{ten, 10}, {ten, 10}}, settings);
  EXPECT_TRUE(fs::exists(out));
}

}  // namespace
