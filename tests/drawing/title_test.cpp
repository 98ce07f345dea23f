// Title cards' text: what it changes of a frame, and where; the characters no font has;
// fading; text that does not fit or is not text.
#include "montage/title.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "host_test_support.h"

namespace {

// Hands the environment to googletest, which takes ownership, during static initialisation.
const auto* const kDrawingCaches = ::testing::AddGlobalTestEnvironment(new DrawingCachesEnvironment);

// A picture with every colour varying, so that both white text and a dark shadow show.
montage::Image Background(int width, int height) {
  // Red rises from 40 towards 200 across the width, green from 40 down the height, blue stays at
  // 120 and alpha is opaque; with integer division, x = 0 gives red 40 and the last column stays
  // below 200. No pixel is white or dark, so both the text and its shadow change it.
  montage::Image image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto r = static_cast<std::uint32_t>(40 + 160 * x / width);
      const auto g = static_cast<std::uint32_t>(40 + 160 * y / height);
      // Each pixel is packed as 0xFF << 24 | red << 16 | green << 8 | 120.
      image.Data()[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
          0xFF000000u | r << 16 | g << 8 | 120u;
    }
  }
  return image;
}

montage::Image Drawn(int width, int height, const montage::TitleText& text, double opacity = 1) {
  // A fresh background for each call, so a comparison is always made against untouched pixels.
  montage::Image frame = Background(width, height);
  montage::DrawTitle(frame, text, opacity);
  return frame;
}

// Sums the absolute differences of all four bytes, from 0 to 1020; 0xFF102030 against 0xFF102834
// gives 8 + 4 = 12.
int Difference(std::uint32_t a, std::uint32_t b) {
  int sum = 0;
  for (int shift = 0; shift < 32; shift += 8)
    sum += std::abs(static_cast<int>((a >> shift & 0xFF) - (b >> shift & 0xFF)));
  return sum;
}

// How `drawn` differs from `background`: the pixels changed, where, and by how much.
struct Changes {
  int count = 0;
  int outsideSafeArea = 0;
  int nearWhite = 0;  // changed pixels that are nearly white: the text itself
  long long total = 0;
  // The box starts inverted (left and top at the maximum, right and bottom at -1), so with no
  // change left stays above right.
  int left = std::numeric_limits<int>::max(), top = std::numeric_limits<int>::max(), right = -1, bottom = -1;
};

Changes Compare(const montage::Image& background, const montage::Image& drawn) {
  // The background is indexed with the drawn image's width, so it must be at least as large.
  const montage::PixelRect safe = montage::TitleSafeArea(drawn.Width(), drawn.Height());
  Changes changes;
  for (int y = 0; y < drawn.Height(); ++y) {
    for (int x = 0; x < drawn.Width(); ++x) {
      const std::size_t i =
          static_cast<std::size_t>(y) * static_cast<std::size_t>(drawn.Width()) + static_cast<std::size_t>(x);
      const int difference = Difference(background.Data()[i], drawn.Data()[i]);
      if (difference == 0) continue;
      ++changes.count;
      changes.total += difference;
      // The safe area is half-open: x = safe.x + safe.width already lies outside.
      if (x < safe.x || y < safe.y || x >= safe.x + safe.width || y >= safe.y + safe.height) ++changes.outsideSafeArea;
      const montage::Colour colour = drawn.At(x, y);
      if (colour.r > 235 && colour.g > 235 && colour.b > 235) ++changes.nearWhite;
      changes.left = std::min(changes.left, x);
      changes.top = std::min(changes.top, y);
      changes.right = std::max(changes.right, x);
      changes.bottom = std::max(changes.bottom, y);
    }
  }
  return changes;
}

TEST(TitleSafeArea, IsTheFrameLessATenthOfEachSide) {
  // A tenth of 1920 is 192 and of 1080 is 108, leaving 1920 − 2 × 192 = 1536 by 1080 − 2 × 108 =
  // 864.
  EXPECT_EQ(montage::TitleSafeArea(1920, 1080), (montage::PixelRect{192, 108, 1536, 864}));
  EXPECT_EQ(montage::TitleSafeArea(1080, 1920), (montage::PixelRect{108, 192, 864, 1536}));
  // A tenth of 3 or of 1 rounds to 0, so a tiny frame is safe everywhere.
  EXPECT_EQ(montage::TitleSafeArea(3, 1), (montage::PixelRect{0, 0, 3, 1}));
}

TEST(Title, EveryScriptIsDrawnCentredInsideTheSafeAreaWithAGlyphForEveryCharacter) {
  struct Case {
    const char* script;
    montage::TitleText text;
  };
  const Case cases[] = {
      {"Latin", {"Summer 2026", "Lake Constance"}}, {"Arabic", {"صيف ٢٠٢٦", "بحيرة كونستانس"}},
      {"Japanese", {"夏の思い出", "ボーデン湖"}},   {"Hebrew, subtitle only", {"", "קיץ על האגם"}},
      {"two lines", {"Summer\r\n2026", ""}},
  };
  constexpr int kWidth = 640;
  constexpr int kHeight = 360;
  const montage::Image background = Background(kWidth, kHeight);
  // An empty text and one of only spaces, line breaks and a tab must both leave every pixel as it
  // was.
  for (const montage::TitleText& blank : {montage::TitleText{}, montage::TitleText{" \r\n ", "\t"}}) {
    EXPECT_EQ(Compare(background, Drawn(kWidth, kHeight, blank)).count, 0) << "a blank title draws nothing";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // Each case's characters are all covered by some font.
    EXPECT_EQ(montage::MissingGlyphs(c.text), std::vector<std::string>{});
    const montage::Image drawn = Drawn(kWidth, kHeight, c.text);
    const Changes changes = Compare(background, drawn);
    EXPECT_EQ(changes.outsideSafeArea, 0);
    EXPECT_GT(changes.nearWhite, 100) << "white text";
    // More than half of the changed pixels are not near white.
    EXPECT_GT(changes.count, 2 * changes.nearWhite) << "a shadow around it";
    // Centred, the shadow lying a little right of and below the text.
    EXPECT_NEAR((changes.left + changes.right) / 2.0, kWidth / 2.0, 4);
    // The vertical bound is looser than the horizontal one.
    EXPECT_NEAR((changes.top + changes.bottom) / 2.0, kHeight / 2.0, 10);
    // Narrower than 80% of the frame, which is the safe area's width.
    EXPECT_LT(changes.right - changes.left, kWidth * 0.8);
    // Drawn the same every time.
    EXPECT_EQ(Compare(drawn, Drawn(kWidth, kHeight, c.text)).count, 0);
  }
}

TEST(Title, MissingGlyphsNamesEachCharacterNoFontHasOnceInOrder) {
  struct Case {
    montage::TitleText text;
    std::vector<std::string> missing;
  };
  const Case cases[] = {
      {{"Summer \U0001FAE8", ""}, {"\U0001FAE8"}},
      {{"\U000F0000 a \uE000 b \U000F0000", "\U0001FAE8 \uE000"}, {"\U000F0000", "\uE000", "\U0001FAE8"}},
      {{"صيف \U0001FAE8 ٢٠٢٦ \U000F0001", ""}, {"\U0001FAE8", "\U000F0001"}},
      // Drawn as U+FFFD, which fonts have.
      {{"\xFF\xC3 bad \x1B[31m", "\x80"}, {}},
      {{"", ""}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.title + " / " + c.text.subtitle);
    EXPECT_EQ(montage::MissingGlyphs(c.text), c.missing);
  }
}

TEST(Title, OpacityFadesTheTextAndShadowAsOne) {
  constexpr int kWidth = 320;
  constexpr int kHeight = 180;
  const montage::TitleText text{"Summer 2026", "Lake Constance"};
  const montage::Image background = Background(kWidth, kHeight);
  const Changes full = Compare(background, Drawn(kWidth, kHeight, text, 1));
  // Zero, negative and NaN opacities all leave every pixel untouched.
  for (const double opacity : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(Compare(background, Drawn(kWidth, kHeight, text, opacity)).count, 0) << opacity;
  }
  // Opacity 7 draws exactly what 1 does.
  EXPECT_EQ(Compare(Drawn(kWidth, kHeight, text, 1), Drawn(kWidth, kHeight, text, 7)).count, 0);
  for (const double opacity : {0.25, 0.5, 0.75}) {
    const Changes faded = Compare(background, Drawn(kWidth, kHeight, text, opacity));
    // The summed change scales with opacity to within 0.03: at 0.5, half the full total.
    EXPECT_NEAR(static_cast<double>(faded.total) / static_cast<double>(full.total), opacity, 0.03) << opacity;
    // Blended white never reaches 235 in all channels: at 0.75 the blue of 120 becomes only about
    // 120 + 0.75 × 135 ≈ 221.
    EXPECT_EQ(faded.nearWhite, 0) << opacity;
  }
}

TEST(Title, TextThatDoesNotFitIsWrappedAndShrunkInsideTheSafeArea) {
  std::string words;
  for (int i = 0; i < 300; ++i) words += "summer ";
  std::string lines;
  for (int i = 0; i < 80; ++i) lines += "line\n";
  std::string tooManyLines;
  for (int i = 0; i < 1000; ++i) tooManyLines += "line\n";
  struct Case {
    const char* name;
    int width;
    int height;
    montage::TitleText text;
    // Shrunk, but only as far as needed: it fills most of the safe area's height.
    bool fills;
  };
  const Case cases[] = {
      {"many words", 640, 360, {words, "and a subtitle"}, true},
      {"a word longer than the frame", 640, 360, {std::string(400, 'W'), ""}, true},
      {"many lines", 640, 360, {lines, lines}, true},
      {"more lines than fit at the smallest size", 640, 360, {tooManyLines, ""}, true},
      {"portrait", 180, 320, {"Summer 2026 at Lake Constance", "with friends"}, false},
      {"Japanese without spaces",
       320,
       180,
       {std::string(60, 'x') + "夏の思い出夏の思い出夏の思い出夏の思い出", ""},
       false},
      {"invalid UTF-8 and control characters", 320, 180, {"\xFF\xFE Sum\x01mer \xC3", "\x1B[2J\t\x7F"}, false},
      {"markup is text", 320, 180, {"<b>Summer</b> &amp;", "<span size='999999'>x"}, false},
      {"a tiny frame", 12, 8, {"Summer 2026", "Lake Constance"}, false},
      {"a single pixel", 1, 1, {"Summer 2026", "Lake Constance"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const montage::Image drawn = Drawn(c.width, c.height, c.text);
    const Changes changes = Compare(Background(c.width, c.height), drawn);
    EXPECT_EQ(changes.outsideSafeArea, 0);
    // Frames under 100 px wide are checked only for staying in the safe area; they may draw
    // nothing.
    if (c.width < 100) continue;
    EXPECT_GT(changes.count, 0);
    if (c.fills) {
      const montage::PixelRect safe = montage::TitleSafeArea(c.width, c.height);
      // The changed rows span more than 80% of the safe area's height, so the text was not shrunk
      // further than needed.
      EXPECT_GT(changes.bottom - changes.top, 0.8 * safe.height);
    }
  }
}

TEST(Title, IsDrawnTheSameOnSeveralThreadsAtOnce) {
  const montage::TitleText texts[] = {{"Summer 2026", "Lake Constance"}, {"صيف ٢٠٢٦", ""}, {"夏の思い出", ""}};
  std::vector<montage::Image> alone;
  for (const montage::TitleText& text : texts) alone.push_back(Drawn(320, 180, text));
  std::vector<std::vector<montage::Image>> together(3);
  std::vector<std::thread> threads;
  for (auto& drawn : together) {
    // Each thread appends only to its own vector, so the threads share nothing but the read-only
    // texts.
    threads.emplace_back([&drawn, &texts] {
      for (int round = 0; round < 3; ++round) {
        for (const montage::TitleText& text : texts) drawn.push_back(Drawn(320, 180, text));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& drawn : together) {
    ASSERT_EQ(drawn.size(), 9U);
    // Three rounds of three texts give nine images per thread; image i must match the
    // single-threaded drawing of text i % 3.
    for (std::size_t i = 0; i < drawn.size(); ++i) EXPECT_EQ(Compare(alone[i % 3], drawn[i]).count, 0) << i;
  }
}

}  // namespace
