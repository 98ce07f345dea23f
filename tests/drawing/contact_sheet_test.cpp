// Contact sheets: their size, and the size they refuse before anything is drawn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_test_support.h"
#include "montage/drawing.h"

namespace {

// Registered during static initialisation, so gtest sets the environment up before any test runs;
// the pointer is kept only so that the call happens.
const auto* const kDrawingCaches = ::testing::AddGlobalTestEnvironment(new DrawingCachesEnvironment);

// The renderer is built from an animation that has nothing set but its display name; the sizes
// checked here come from the frame count and thumbnail size alone.
montage::Animation Nothing() {
  montage::Animation animation;
  animation.info.displayName = "Nothing";
  return animation;
}

TEST(ContactSheet, IsAsLargeAsItsSizeSaysAndRefusesMoreThanTheLargestSide) {
  struct Case {
    int frames;
    int thumbWidth;
    int thumbHeight;
    std::int64_t width;   // 12 + columns * (thumb + 12)
    std::int64_t height;  // 40 + rows * (thumb + 24 + 12)
  };
  // The cases give a near-square grid: 16 frames fill 4x4, 21 fill 5x5 and 36 fill 6x6. For
  // example, 16 thumbnails of 320x180 give 12 + 4 * 332 = 1340 by 40 + 4 * 216 = 904. The last two
  // cases cross 16384: 21 of 1x16384 are 82140 high, and 36 of 2720x10 are 16404 wide.
  const Case cases[] = {
      {1, 320, 180, 344, 256},
      {16, 320, 180, 1340, 904},
      {21, 1, 16384, 77, 82140},
      {36, 2720, 10, 16404, 316},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frames) + " of " + std::to_string(c.thumbWidth) + "x" +
                 std::to_string(c.thumbHeight));
    const montage::SheetSize size = montage::ContactSheetSize(c.frames, c.thumbWidth, c.thumbHeight);
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.height, c.height);
    montage::Renderer renderer(Nothing());
    const std::vector<double> times(static_cast<std::size_t>(c.frames), 0.5);
    // Only sheets within the limit on both sides are drawn, and the drawn image must be exactly
    // the computed size.
    if (size.width <= montage::kMaxFrameSide && size.height <= montage::kMaxFrameSide) {
      EXPECT_NO_THROW(montage::CheckContactSheetSize(c.frames, c.thumbWidth, c.thumbHeight));
      const montage::Image sheet = montage::ContactSheet(renderer, times, c.thumbWidth, c.thumbHeight);
      EXPECT_EQ(sheet.Width(), c.width);
      EXPECT_EQ(sheet.Height(), c.height);
      continue;
    }
    // The size check alone and the drawing call must each throw the same error, naming the
    // computed size, instead of returning.
    for (const bool draw : {false, true}) {
      try {
        if (draw) {
          (void)montage::ContactSheet(renderer, times, c.thumbWidth, c.thumbHeight);
        } else {
          montage::CheckContactSheetSize(c.frames, c.thumbWidth, c.thumbHeight);
        }
        ADD_FAILURE() << "not refused";
      } catch (const montage::HostError& error) {
        EXPECT_EQ(error.Kind(), montage::ErrorKind::kBadValue);
        EXPECT_EQ(error.Field(), "size");
        EXPECT_NE(
            std::string(error.what())
                .find(std::to_string(c.width) + "x" + std::to_string(c.height) + " pixels, more than 16384 a side"),
            std::string::npos)
            << error.what();
      }
    }
  }
}

}  // namespace
