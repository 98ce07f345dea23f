// Reading a clip ahead on a thread of its own gives what its decoder gives read on the
// caller's thread: the same frames at the same times, the same end, the same count of
// passed-over damage, after seeks too; it reads ahead no further than its bound; and it
// neither hangs asked again after the end nor when it goes while reading.
#include "clip_read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ffmpeg_headers.h"
#include "host_test_support.h"
#include "programs.h"

namespace {

namespace fs = std::filesystem;
using montage::clips::ClipDecoder;
using montage::clips::ClipReadAhead;

// What one Next gave: a frame's time and a checksum of its luma, the end, or an error.
struct Step {
  std::string what;
  int skipped = 0;
  bool operator==(const Step&) const = default;
};

std::string Describe(const std::optional<double>& time, const AVFrame& frame) {
  if (!time) return "end";
  std::uint64_t sum = 0;
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) sum = sum * 31 + frame.data[0][y * frame.linesize[0] + x];
  }
  return std::to_string(*time) + " " + std::to_string(sum);
}

// `count` steps of `reader`, with a seek to `seekTo` before step `seekAt` (if any).
template <typename Reader>
std::vector<Step> Steps(Reader& reader, int count, int seekAt = -1, double seekTo = 0) {
  std::vector<Step> steps;
  const montage::detail::FramePtr frame = montage::detail::NewFrame();
  for (int k = 0; k < count; ++k) {
    if (k == seekAt) steps.push_back({reader.Seek(seekTo) ? "sought" : "cannot seek", reader.Skipped()});
    try {
      const std::optional<double> time = reader.Next(frame.get());
      steps.push_back({Describe(time, *frame), reader.Skipped()});
    } catch (const montage::HostError& error) {
      steps.push_back({std::string("error: ") + error.what(), reader.Skipped()});
    }
    av_frame_unref(frame.get());
  }
  return steps;
}

class ClipReadAheadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new ScratchFolder("read-ahead");
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=96x64:r=25:d=2", "-c:v", "libx264", "-g", "10", "-pix_fmt",
                        "yuv420p", "-movflags", "+faststart", (Dir() / "clip.mp4").string()}));
    // Cut half-way through (its index at the start): it fails to read where the cut is.
    std::ifstream in(Dir() / "clip.mp4", std::ios::binary);
    const std::vector<char> whole{std::istreambuf_iterator<char>(in), {}};
    std::ofstream(Dir() / "cut.mp4", std::ios::binary)
        .write(whole.data(), static_cast<std::streamsize>(whole.size() / 2));
    // Noise over a stretch of frames: damage passed over.
    std::vector<char> damaged = whole;
    for (std::size_t i = damaged.size() / 2; i < damaged.size() / 2 + 3000 && i < damaged.size(); i += 3)
      damaged[i] = '\x5a';
    std::ofstream(Dir() / "damaged.mp4", std::ios::binary)
        .write(damaged.data(), static_cast<std::streamsize>(damaged.size()));
  }
  static void TearDownTestSuite() { delete scratch_; }
  static const fs::path& Dir() { return scratch_->Path(); }
  static inline ScratchFolder* scratch_ = nullptr;
};

TEST_F(ClipReadAheadTest, GivesWhatItsDecoderGives) {
  struct Case {
    const char* name;
    const char* file;
    int steps, seekAt;
    double seekTo;
    const char* seen;  // what some step shows ("damage": passed over): the case is about it
  };
  for (const Case& c : {
           // Past the end, asked twice more.
           Case{"to the end and beyond", "clip.mp4", 53, -1, 0, "end"},
           Case{"a seek back half-way", "clip.mp4", 40, 30, 0.5, "sought"},
           Case{"a seek forward", "clip.mp4", 20, 3, 1.5, "sought"},
           // Its end comes early, after damage; asked again after it.
           Case{"a file cut short", "cut.mp4", 40, -1, 0, "damage"},
           Case{"a seek back after the early end", "cut.mp4", 40, 35, 0.2, "sought"},
           Case{"damage passed over", "damaged.mp4", 53, -1, 0, "damage"},
       }) {
    SCOPED_TRACE(c.name);
    ClipDecoder decoder(Dir() / c.file, 1);
    const std::vector<Step> expected = Steps(decoder, c.steps, c.seekAt, c.seekTo);
    EXPECT_TRUE(std::any_of(expected.begin(), expected.end(),
                            [&](const Step& step) {
                              return std::string(c.seen) == "damage" ? step.skipped > 0 : step.what.starts_with(c.seen);
                            }))
        << "the case shows " << c.seen;
    // Read ahead, and without a thread (as where none can be started).
    for (const bool ahead : {true, false}) {
      SCOPED_TRACE(ahead ? "read ahead" : "no thread");
      ClipReadAhead reader(Dir() / c.file, 1, ahead);
      const std::vector<Step> got = Steps(reader, c.steps, c.seekAt, c.seekTo);
      ASSERT_EQ(got.size(), expected.size());
      for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].what, expected[k].what) << "step " << k;
        EXPECT_EQ(got[k].skipped, expected[k].skipped) << "step " << k;
      }
    }
  }
}

TEST_F(ClipReadAheadTest, ReadsAheadNoFurtherThanTheFirstFrameAfterItsBound) {
  // 25 frames a second: frame k at k * 0.04 s.
  ClipDecoder decoder(Dir() / "clip.mp4", 1);
  const std::vector<Step> expected = Steps(decoder, 30);
  ClipReadAhead reader(Dir() / "clip.mp4", 1);
  reader.ReadUntil(0.22);
  // Frames 0 to 6: the one at 0.24 is the first after the bound, and the last read ahead.
  std::vector<Step> got = Steps(reader, 7);
  // A thread that read on would have read within a few milliseconds of 96x64 frames.
  for (int k = 0; k < 50 && reader.Decoded() == 7; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(reader.Decoded(), 7);
  // Asked on, it reads on by itself, giving what the decoder gives.
  for (const Step& step : Steps(reader, 23)) got.push_back(step);
  EXPECT_EQ(reader.Decoded(), 30);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k].what, expected[k].what) << "step " << k;
  // After a seek back, it reads ahead again up to the bound (counted from before the
  // seek: the thread may read on as soon as the seek is done).
  const int before = reader.Decoded();
  ASSERT_TRUE(reader.Seek(0));
  (void)Steps(reader, 7);
  EXPECT_EQ(reader.Decoded() - before, 7);
}

TEST_F(ClipReadAheadTest, GoesAtOnceWhateverItIsDoing) {
  // Each ends while its thread reads ahead, waits for room, or has stopped at the end.
  { const ClipReadAhead ahead(Dir() / "clip.mp4", 1); }
  {
    ClipReadAhead ahead(Dir() / "clip.mp4", 1);
    (void)Steps(ahead, 3);
  }
  {
    ClipReadAhead ahead(Dir() / "clip.mp4", 1);
    (void)Steps(ahead, 60);
  }
}

}  // namespace
