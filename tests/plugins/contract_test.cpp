// What every plug-in library owes a host, checked on each library this build makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "plugin_support.h"
#include "template_facts.h"

namespace {

// Looks the template up by name in kTemplateFacts. An unknown name throws, so the fixture fails
// before any test body can compare against the wrong facts.
const TemplateFacts& FactsOf(std::string_view name) {
  for (const TemplateFacts& facts : kTemplateFacts) {
    if (name == facts.name) return facts;
  }
  throw std::runtime_error("unknown template " + std::string(name));
}

// Suffixes each instantiated test with the built library's name, so a failure report says which
// plug-in broke.
std::string PluginName(const ::testing::TestParamInfo<BuiltPlugin>& param) { return std::string(param.param.name); }

// Each test runs once per built plug-in and gets a freshly loaded library and that template's
// expected facts.
class EveryPlugin : public ::testing::TestWithParam<BuiltPlugin> {
 protected:
  // Members are set up in declaration order, so the library is loaded before the facts are looked
  // up. If either step throws, the test fails before its body runs.
  montage::Plugin plugin_ = montage::Plugin::Load(GetParam().path);
  const TemplateFacts& facts_ = FactsOf(GetParam().name);
};

// The vector comparison is order-sensitive, so ExportedSymbols must list exactly these two names
// in this order, with nothing else exported.
TEST_P(EveryPlugin, ExportsExactlyTheTwoEntryFunctions) {
  EXPECT_EQ(montage::ExportedSymbols(GetParam().path), (std::vector<std::string>{"CreateEffect", "GetNumEffects"}));
  EXPECT_EQ(plugin_.NumEffects(), 1);
  // The second call must give the same answer as the first.
  EXPECT_EQ(plugin_.NumEffects(), 1);
}

TEST_P(EveryPlugin, DescribesItsTemplate) {
  // The owner keeps the created object alive, and the reference from Object() is used only while
  // the owner exists.
  const montage::Effect effectOwner = plugin_.CreateEffect();
  IEffectMultiDLL& effect = effectOwner.Object();
  char name[64];
  char display[64];
  effect.GetName(name, sizeof name);
  // The display-name call returns the length it wrote, which must equal the template name's
  // length. A 64-byte buffer is assumed to hold any template name.
  EXPECT_EQ(effect.GetDisplayName(display, sizeof display), static_cast<int>(std::strlen(facts_.name)));
  EXPECT_STREQ(name, facts_.name);
  EXPECT_STREQ(display, facts_.name);

  int min = 0;
  int max = 0;
  effect.GetInputRange(&min, &max);
  EXPECT_EQ(min, facts_.minInputs);
  // Every plug-in reports -1 as its upper input limit, whatever its template.
  EXPECT_EQ(max, -1);
  // The default input count is at least 4. For example, a minimum of 2 gives 4 and a minimum of 6
  // gives 6.
  EXPECT_EQ(effect.GetDefaultInputCount(), std::max(4, facts_.minInputs));
  EXPECT_EQ(effect.GetTemplateCode(), facts_.templateCode);
  EXPECT_EQ(effect.GetEffectKind(), 1);
  EXPECT_EQ(effect.GetFlags(), 0);
  EXPECT_EQ(effect.Process(0, 0, 0), 0);
}

TEST_P(EveryPlugin, StartsEmptyAndKeepsObjectsIndependent) {
  const montage::Effect firstOwner = plugin_.CreateEffect();
  IEffectMultiDLL& first = firstOwner.Object();
  const montage::Effect secondOwner = plugin_.CreateEffect();
  IEffectMultiDLL& second = secondOwner.Object();
  // The -1 sentinels show that the getters really write zeros and do not leave the arguments
  // untouched.
  int a = -1;
  int b = -1;
  int n = -1;
  second.GetHostPair(&a, &b);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(second.GetHostValue(), 0);
  EXPECT_EQ(second.GetInputCount(), 0);
  // An object with no inputs has no settings array and reports a count of 0.
  EXPECT_EQ(second.GetSettings(&n), nullptr);
  EXPECT_EQ(n, 0);

  first.SetHostPair(3, 4);
  first.SetHostValue(5);
  // A position of -1 is used for each insert, so the first object ends with six inputs and six
  // settings.
  for (int id = 0; id < 6; ++id) first.InsertInput(-1, id);
  const CEffectSetting* settings = first.GetSettings(&n);
  EXPECT_EQ(n, 6);
  second.InsertInput(-1, 0);
  // The second object's settings are a separate array. Setting the host value and pair on the
  // first object leaves the second at 0.
  EXPECT_NE(second.GetSettings(&n), settings);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(second.GetHostValue(), 0);
  EXPECT_EQ(first.GetInputCount(), 6);
}

TEST_P(EveryPlugin, SettingsCarryEachInputsKeyFrames) {
  const montage::Effect effectOwner = plugin_.CreateEffect();
  IEffectMultiDLL& effect = effectOwner.Object();
  // Covers small counts, the template's minimum, a count above it, and 100.
  for (const int count : {1, 2, 3, facts_.minInputs, facts_.minInputs + 5, 100}) {
    SCOPED_TRACE(count);
    int n = 0;
    const CEffectSetting* settings = effect.GetSettingsFor(count, &n);
    ASSERT_EQ(n, count);
    ASSERT_NE(settings, nullptr);
    // Asking again with the same count returns the same array, not a new one.
    EXPECT_EQ(effect.GetSettingsFor(count, &n), settings);
    for (int index = 0; index < count; ++index) {
      const CEffectSetting& setting = settings[index];
      const std::vector<KeyFrame> direct = GenerateKeyFrames(effect, index, count);
      // Each setting's key frames must match, bit for bit, what the direct generator gives for
      // that input.
      EXPECT_TRUE(SameBits(KeyFramesOf(setting), direct)) << "input " << index;
      // An input with no key frames has a setting of type 0 and no name checks. Every other input
      // has a type-3 "KeyFrames" setting.
      if (direct.empty()) {
        EXPECT_EQ(setting.m_type, 0);
        continue;
      }
      EXPECT_EQ(setting.m_type, 3);
      EXPECT_STREQ(setting.m_name, "KeyFrames");
      EXPECT_STREQ(setting.m_displayName, "Key Frames");
      EXPECT_EQ(setting.m_paramA, 0);
      EXPECT_EQ(setting.m_paramB, 0);
    }
  }
}

TEST_P(EveryPlugin, AtItsMinimumEveryInputHasFiniteKeyFrames) {
  const montage::Effect effectOwner = plugin_.CreateEffect();
  IEffectMultiDLL& effect = effectOwner.Object();
  // From the template's minimum upward, including 1000 inputs, no input may have an empty or
  // non-finite frame list.
  for (const int count : {facts_.minInputs, facts_.minInputs + 1, 1000}) {
    for (int index = 0; index < count; ++index) {
      const std::vector<KeyFrame> frames = GenerateKeyFrames(effect, index, count);
      EXPECT_FALSE(frames.empty()) << "input " << index << " of " << count;
      for (const KeyFrame& frame : frames) {
        EXPECT_TRUE(std::isfinite(frame.PosX) && std::isfinite(frame.PosY) && std::isfinite(frame.Scale) &&
                    std::isfinite(frame.Opacity) && std::isfinite(frame.Rotation) && std::isfinite(frame.Time))
            << "input " << index << " of " << count;
      }
    }
  }
}

TEST_P(EveryPlugin, AnyDirectGeneratorArgumentsAreSafe) {
  // Hosts may call slot 21 with anything; the sanitizers turn any overflow or stray read
  // into a failure here. The results only need to be well defined.
  const montage::Effect effectOwner = plugin_.CreateEffect();
  IEffectMultiDLL& effect = effectOwner.Object();
  // The 18 values are paired as both count and index, giving 324 calls, including both extremes of
  // int.
  const int values[] = {INT_MIN, INT_MIN + 1, -100, -3, -2, -1, 0, 1, 2, 3, 4, 5, 7, 8, 16, 99, INT_MAX - 3, INT_MAX};
  for (const int count : values) {
    for (const int index : values) {
      int n = -1;
      try {
        // The result is released with delete[], so the plug-in must allocate the frames as an
        // array.
        const std::unique_ptr<KeyFrame[]> frames(effect.GenerateKeyFrames(index, count, &n));
        // The pointer is null exactly when the reported count is 0 or less, and the count is never
        // negative.
        EXPECT_EQ(frames == nullptr, n <= 0) << index << " of " << count;
        EXPECT_GE(n, 0);
      } catch (const std::bad_alloc&) {
        // A keyframe count beyond 32-bit sizes fails the allocation; that is defined too.
      }
    }
  }
  // With no count pointer the generator returns null.
  EXPECT_EQ(effect.GenerateKeyFrames(0, 5, nullptr), nullptr);
}

// Instantiates every test above once for each entry of kBuiltPlugins.
INSTANTIATE_TEST_SUITE_P(Plugins, EveryPlugin, ::testing::ValuesIn(kBuiltPlugins), PluginName);

}  // namespace
