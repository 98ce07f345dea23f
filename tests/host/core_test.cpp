// The host core in process: interpolation, number formatting and plug-in loading.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "montage/host.h"
#include "montage/text.h"
#include "plugin_support.h"

namespace {

// Builds a keyframe with only time, horizontal position and opacity set; every other field keeps
// KeyFrame's defaults, which the checks below rely on for scale 1.
KeyFrame At(double time, double posX, double opacity = 1.0) {
  KeyFrame frame;
  frame.Time = time;
  frame.PosX = posX;
  frame.Opacity = opacity;
  return frame;
}

// The track sorts its keyframes by time, so every case below is worked from the sorted list (0 →
// PosX 0 opacity 0, 0.5 → 1, 0.5 → 10, 1 → 20). For example, 0.25 is halfway from 0 to 0.5, giving
// PosX 0.5 and opacity 0.5; 0.75 is halfway from 10 to 20, giving 15.
TEST(Track, InterpolatesLinearlyCutsAtEqualTimesAndHidesOutsideItsKeyFrames) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  // Given out of order; the two keyframes at 0.5 are a cut from PosX 1 to PosX 10, and
  // the keyframe with a time that is not a number is dropped.
  const montage::Track track(
      std::vector<KeyFrame>{At(1.0, 20), At(0.5, 1), At(kNaN, 99), At(0.0, 0, 0.0), At(0.5, 10)});
  // Five keyframes go in and the NaN one is dropped, so four remain; Start and End are then the
  // first and last times of the sorted list.
  ASSERT_EQ(track.KeyFrames().size(), 4u);
  EXPECT_EQ(track.Start(), 0.0);
  EXPECT_EQ(track.End(), 1.0);
  // One expected result per sampled time; an empty posX means PoseAt must return no pose. opacity
  // defaults to 1 for times at or after the first cut.
  struct Case {
    double time;
    std::optional<double> posX;  // nothing: not shown
    double opacity = 1.0;
  };
  for (const Case& c : {
           // Times just outside the span (−0.01, the next double above 1) and NaN must give no
           // pose. 0.4999999999999999 is just before the cut, so it interpolates toward PosX 1 and
           // not 10: the fraction 0.4999999999999999 / 0.5 is 0.9999999999999998.
           Case{-0.01, std::nullopt},
           Case{0.0, 0.0, 0.0},
           Case{0.25, 0.5, 0.5},
           Case{0.5, 10.0},  // at the cut the later keyframe holds
           Case{0.4999999999999999, 1 * 0.9999999999999998 + 0.0},
           Case{0.75, 15.0},
           Case{1.0, 20.0},
           Case{1.0000000000000002, std::nullopt},
           Case{kNaN, std::nullopt},
       }) {
    // FormatDouble prints each time with enough digits to tell 0.4999999999999999 from 0.5 in a
    // failure message.
    SCOPED_TRACE(montage::FormatDouble(c.time));
    const std::optional<montage::Pose> pose = track.PoseAt(c.time);
    // ASSERT_EQ ends the whole test on a mismatch, so the dereference of c.posX below never sees
    // an empty optional.
    ASSERT_EQ(pose.has_value(), c.posX.has_value());
    if (!pose) continue;
    // EXPECT_DOUBLE_EQ allows a few units in the last place, which covers the interpolated opacity
    // just under 1 in the case right before the cut.
    EXPECT_DOUBLE_EQ(pose->posX, *c.posX);
    EXPECT_DOUBLE_EQ(pose->opacity, c.opacity);
    EXPECT_EQ(pose->scale, 1.0);
  }
  // A track with no keyframes has no span, so no time shows its input.
  EXPECT_FALSE(montage::Track(std::vector<KeyFrame>{}).PoseAt(0.5).has_value());
  // A single keyframe shows its input at that one moment.
  const montage::Track single(std::vector<KeyFrame>{At(0.3, 7)});
  EXPECT_EQ(single.PoseAt(0.3)->posX, 7.0);
  // 0.30000000000000004 is the next double above 0.3: a single keyframe is matched exactly, with
  // no tolerance around its time.
  EXPECT_FALSE(single.PoseAt(0.30000000000000004).has_value());
}

// Three keyframes share time 0. The sort must be stable so they stay in the order given, and
// PoseAt at that time returns the last of them (PosX 3), as at any cut.
TEST(Track, KeyFramesAtOneTimeKeepThePluginOrder) {
  const montage::Track track(std::vector<KeyFrame>{At(0.0, 1), At(0.0, 2), At(0.0, 3), At(1.0, 4)});
  EXPECT_EQ(track.KeyFrames()[0].PosX, 1.0);
  EXPECT_EQ(track.KeyFrames()[2].PosX, 3.0);
  EXPECT_EQ(track.PoseAt(0.0)->posX, 3.0);
}

// PrintableText escapes each control or invalid byte as a \x code and doubles every backslash so
// the escapes stay unambiguous. ValidUtf8 leaves backslashes alone and puts `replacement` in place
// of each control character or each byte that does not decode.
TEST(Text, ControlCharactersAndInvalidBytesNeverReachATerminalOrJsonAsTheyAre) {
  struct Case {
    const char* what;
    std::string text;
    std::string printable;  // for a terminal
    std::string valid;      // for UTF-8 output
  };
  // The sequence ValidUtf8 writes in place of each rejected character or byte.
  const std::string replacement = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain and accented", "Caf\xC3\xA9 3", "Caf\xC3\xA9 3", "Caf\xC3\xA9 3"},
      {"escape and bell", "a\x1B[31mb\x07", "a\\x1B[31mb\\x07", "a" + replacement + "[31mb" + replacement},
      {"delete", "x\x7F", "x\\x7F", "x" + replacement},
      {"backslash", "a\\b", "a\\\\b", "a\\b"},
      // C1: U+009B opens a control sequence on terminals that obey 8-bit controls.
      {"C1 CSI",
       "a\xC2\x9B"
       "31mb",
       "a\\xC2\\x9B31mb", "a" + replacement + "31mb"},
      {"C1 ends", "\xC2\x80\xC2\x9F", "\\xC2\\x80\\xC2\\x9F", replacement + replacement},
      {"first after C1", "\xC2\xA0", "\xC2\xA0", "\xC2\xA0"},  // no-break space is text
      {"Latin-1 byte", "Caf\xE9", "Caf\\xE9", "Caf" + replacement},
      {"cut sequence", "\xE2\x82", "\\xE2\\x82", replacement + replacement},
  };
  // The "C1 ends" case gives one replacement per two-byte character, while "cut sequence" gives
  // one per leftover byte, since those bytes form no character.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(montage::PrintableText(c.text), c.printable);
    EXPECT_EQ(montage::ValidUtf8(c.text), c.valid);
  }
}

// Each value is formatted, then parsed back both by std::from_chars and by the JSON library, and
// must give back the exact value. -0.0 is in the list, and == would count it equal to 0.0, so the
// results are compared through Bits.
TEST(FormatDouble, ReadsBackToTheSameBitsAsJsonAndText) {
  for (const double value : {0.0, -0.0, 1.0, -0.3, 0.1 + 0.2, 1.0 / 3, 1e300, 5e-324, 9007199254740993.0,
                             18446744073709551616.0, -1.7976931348623157e308}) {
    const std::string text = montage::FormatDouble(value);
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(Bits(back), Bits(value)) << text;
    EXPECT_EQ(Bits(nlohmann::json::parse(text).get<double>()), Bits(value)) << text;
  }
  // The shortest text that reads back exactly is printed, so the sum 0.1 + 0.2 keeps all seventeen
  // digits.
  EXPECT_EQ(montage::FormatDouble(0.30000000000000004), "0.30000000000000004");
  // Negative zero keeps its sign and a fractional part, while whole numbers such as 2.0 print with
  // no decimal point.
  EXPECT_EQ(montage::FormatDouble(-0.0), "-0.0");
  EXPECT_EQ(montage::FormatDouble(2.0), "2");
}

// One effect per built plug-in, then the Sloppy fixture, all held at once; index i therefore
// matches kBuiltPlugins[i], and the last entry is Sloppy.
TEST(Plugin, EffectsKeepTheirLibraryLoadedAndSeveralLibrariesWorkAtOnce) {
  std::vector<montage::Effect> effects;
  for (const BuiltPlugin& built : kBuiltPlugins) {
    // The Plugin is gone after this statement; the effect must keep its code loaded.
    effects.push_back(montage::Plugin::Load(built.path).CreateEffect());
  }
  effects.push_back(montage::Plugin::Load(std::string(HOST_FIXTURES_DIR) + "/sloppy/Sloppy.so").CreateEffect());
  for (std::size_t i = 0; i < effects.size(); ++i) {
    // The expected name depends only on position: indices past the built plug-ins belong to
    // Sloppy.
    const std::string expected = i < std::size(kBuiltPlugins) ? std::string(kBuiltPlugins[i].name) : "Sloppy";
    EXPECT_EQ(effects[i].Name(), expected);
    // Growing the input count to 6 must give 6 keyframe lists, and shrinking to 2 must reach the
    // plug-in object, read back through Object().
    effects[i].SetInputCount(6);
    EXPECT_EQ(effects[i].KeyFrames().size(), 6u) << expected;
    effects[i].SetInputCount(2);
    EXPECT_EQ(effects[i].Object().GetInputCount(), 2) << expected;
  }
}

// Four threads each build the 40-input animation 20 times from the one Plugin and compare every
// input's settings with the single-threaded result.
TEST(Plugin, AnimationsOfOneLibraryBuildOnSeveralThreadsAtOnce) {
  // The library serialises the calls into the plug-in; every thread gets the keyframes
  // a lone build gives.
  const montage::Plugin plugin = montage::Plugin::Load(FindBuiltPlugin("Tavrino").path);
  const montage::Animation alone = montage::BuildAnimation(plugin, 40);
  std::vector<std::thread> threads;
  // Atomic because all four threads increment it; the test only checks that it stays 0.
  std::atomic<int> mismatches = 0;
  for (int t = 0; t < 4; ++t) {
    // Captures by reference: plugin, alone and mismatches are shared by every thread, and threads
    // are joined before any of them goes out of scope.
    threads.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        const montage::Animation built = montage::BuildAnimation(plugin, 40);
        for (std::size_t i = 0; i < built.settings.size(); ++i) {
          if (!SameBits(built.settings[i], alone.settings[i])) ++mismatches;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, 0);
}

// The full-frame layers each template's description names, as a function of the input
// count: the first input, the last, the last three, or a pair.
struct LayerFacts {
  std::string_view name;
  // Maps an input count to the expected full-frame layer indices, in the order they must be drawn
  // first.
  std::vector<int> (*layers)(int count);
};
// Fixed index lists: the first input or the last input. The entries below depend on the count and
// are tested at two counts.
const LayerFacts kLayerFacts[] = {
    {"Brisolen", [](int) { return std::vector<int>{0}; }},
    {"Darvello", [](int) { return std::vector<int>{0}; }},
    {"Wistaro", [](int) { return std::vector<int>{0}; }},
    {"Halvexa", [](int) { return std::vector<int>{0}; }},
    {"Quenmar", [](int n) { return std::vector<int>{n - 1}; }},
    {"Zindomar", [](int n) { return std::vector<int>{n - 1}; }},
    {"Keluvo", [](int n) { return std::vector<int>{n - 1}; }},
    {"Morsela", [](int n) { return std::vector<int>{n - 1}; }},
    {"Tavrino",
     [](int n) {
       // With 5 inputs this gives {2, 3, 4}.
       return std::vector<int>{n - 3, n - 2, n - 1};
     }},
    {"Pellumi",
     [](int n) {
       return std::vector<int>{n - 3, n - 2, n - 1};
     }},
    {"Ostrane",
     [](int n) {
       // With 6 inputs this gives {0, 4}: the first input and the second-to-last.
       return std::vector<int>{0, n - 2};
     }},
    {"Fendral",
     [](int n) {
       // The first input and the last: {0, n − 1}.
       return std::vector<int>{0, n - 1};
     }},
};

// The expected order is the layers in table order, then every other input in ascending index. For
// Ostrane with 6 inputs that is {0, 4, 1, 2, 3, 5}. Each template runs at its default count and
// three more, so count-dependent layers move.
TEST(DrawingOrder, FindsExactlyTheLayersEachTemplateNamesAndDrawsThemFirst) {
  for (const LayerFacts& facts : kLayerFacts) {
    const montage::Plugin plugin = montage::Plugin::Load(FindBuiltPlugin(facts.name).path);
    const int defaultCount = plugin.Describe().defaultInputs;
    for (const int count : {defaultCount, defaultCount + 3}) {
      SCOPED_TRACE(testing::Message() << facts.name << " with " << count << " inputs");
      const montage::Animation animation = montage::BuildAnimation(plugin, count);
      const std::vector<int> layers = facts.layers(count);
      std::vector<int> expected = layers;
      // Appends each index the layer list does not hold, keeping ascending order.
      for (int index = 0; index < count; ++index) {
        if (std::ranges::find(layers, index) == layers.end()) expected.push_back(index);
      }
      EXPECT_EQ(montage::DrawingOrder(animation), expected);
    }
  }
}

TEST(DrawingOrder, ALayerSpansTheWholeEffectAtFullSizeOrMore) {
  // Builds a track from (time, scale) pairs and leaves the other keyframe fields at their
  // defaults.
  auto track = [](std::vector<std::pair<double, double>> timesAndScales) {
    std::vector<KeyFrame> frames;
    for (const auto& [time, scale] : timesAndScales) {
      KeyFrame frame;
      frame.Time = time;
      frame.Scale = scale;
      frames.push_back(frame);
    }
    return montage::Track(std::move(frames));
  };
  struct Case {
    const char* what;
    montage::Track track;
    bool layer;
  };
  // A layer must have keyframes at or before 0 and at or after 1, and a scale of at least 1 at
  // every keyframe. 0.9999999999999999 is the largest double below 1, so the end bound has no
  // tolerance; a NaN scale is not taken as full size.
  const Case cases[] = {
      {"0 to 1 at full size", track({{0, 1}, {1, 1}}), true},
      {"given out of order, zooming in", track({{1, 2.77}, {0, 1}, {0.8, 1}}), true},
      {"from before 0 to after 1", track({{-0.5, 1.3}, {1.5, 1.3}}), true},
      {"ending before 1", track({{0, 1}, {0.9999999999999999, 1}}), false},
      {"starting after 0", track({{0.1, 1}, {1, 1}}), false},
      {"smaller than the frame once", track({{0, 1}, {0.5, 0.99}, {1, 1}}), false},
      {"a scale that is not a number", track({{0, 1}, {1, std::numeric_limits<double>::quiet_NaN()}}), false},
      {"no keyframes", track({}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(montage::IsLayer(c.track), c.layer) << c.what;
}

}  // namespace
