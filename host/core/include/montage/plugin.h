// One template plug-in library loaded into this process, and the effect objects it
// makes.
//
// Loading a library runs its code in this process, trusted: a plug-in that crashes or
// hangs takes the caller with it, one that allocates without bound exhausts it, nothing
// keeps it from the caller's files, and a library file rewritten while it is loaded can
// end the process (SIGBUS). Plugin::Load is for integrators who want the library in
// their own process. PluginRunner (montage/plugin_runner.h) builds animations in a confined
// child process instead, as montage-host and its studio do; PluginCatalog
// (montage/catalog.h) and ValidateInChild (montage/validate.h) describe and check
// libraries in a child process.
//
// Threads
//   A plug-in knows no threads, so the host serialises the calls into each library: the
//   operations of Plugin and Effect lock their library for the length of one call into
//   it, and may be used from several threads at once (one Effect object still by one
//   thread at a time). Effect::Object() is the bare object, unlocked: whoever calls it
//   directly keeps to one thread. Plugin copies are values: after they are made, any
//   number of threads may read them.
//
// Keyframe values are exact to the last bit, so they are compared by their bits: -0.0 is
// not 0.0, and a NaN equals the same NaN.
#ifndef MONTAGE_PLUGIN_H
#define MONTAGE_PLUGIN_H

#include <bit>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "montage/core_export.h"
#include "montage/effect.h"
#include "montage/error.h"

namespace montage {

// What a host shows about a template.
struct TemplateInfo {
  std::filesystem::path library;
  std::string name;         // GetName
  std::string displayName;  // GetDisplayName
  int minInputs = 0;        // GetInputRange; advisory
  int maxInputs = -1;       // -1: no maximum
  int defaultInputs = 0;    // GetDefaultInputCount
  int templateCode = -1;    // GetTemplateCode
};

// How a library's symbols are bound when it is loaded: kept to the library (the
// default, RTLD_LOCAL), or made global for libraries loaded after it (RTLD_GLOBAL).
enum class SymbolBinding { kLocal, kGlobal };

// The two exports of a library, for callers that exercise the contract itself.
struct PluginExports {
  GetNumEffectsFn getNumEffects = nullptr;
  CreateEffectFn createEffect = nullptr;
};

class Effect;
namespace detail {
struct LoadedLibrary;
}

// One loaded plug-in library (dlopen with RTLD_NOW). Copies share the library, which is
// closed when the last copy and the last Effect made from it are gone. Several
// libraries can be open at once.
class MONTAGE_CORE_EXPORT Plugin {
 public:
  // Loads `library`, resolves GetNumEffects and CreateEffect and checks that the
  // library has at least one effect. Throws HostError with the loader's reason.
  static Plugin Load(const std::filesystem::path& library, SymbolBinding binding = SymbolBinding::kLocal);

  [[nodiscard]] const std::filesystem::path& Library() const;
  [[nodiscard]] int NumEffects() const;
  // A new effect object. Throws HostError on allocation failure.
  [[nodiscard]] Effect CreateEffect() const;
  // Creates an effect, reads what TemplateInfo holds and releases it.
  [[nodiscard]] TemplateInfo Describe() const;
  // The exports themselves, unlocked and without error translation: what they throw
  // reaches the caller. An object made with createEffect is the caller's to Release.
  [[nodiscard]] PluginExports Exports() const;

 private:
  explicit Plugin(std::shared_ptr<detail::LoadedLibrary> library);
  std::shared_ptr<detail::LoadedLibrary> library_;
};

// Owns one effect object: Release runs exactly once, when the Effect is destroyed.
class MONTAGE_CORE_EXPORT Effect {
 public:
  Effect(Effect&& other) noexcept;
  Effect& operator=(Effect&& other) noexcept;
  Effect(const Effect&) = delete;
  Effect& operator=(const Effect&) = delete;
  ~Effect();

  // The object itself, for calls of its own; see Threads at the top.
  [[nodiscard]] IEffectMultiDLL& Object() const { return *object_; }
  [[nodiscard]] std::string Name() const;
  [[nodiscard]] std::string DisplayName() const;
  [[nodiscard]] TemplateInfo Describe() const;

  // Registers `count` inputs (ids 0..count-1) after removing those it registered
  // before: at most that many removals, whatever RemoveInput answers.
  void SetInputCount(int count);
  // The keyframes of every input SetInputCount registered, copied out of the settings
  // the effect holds (in the plug-in's order; an empty setting gives an empty vector).
  // Settings for another number of inputs are a HostError, not read.
  [[nodiscard]] std::vector<std::vector<KeyFrame>> KeyFrames() const;

 private:
  friend class Plugin;
  Effect(std::shared_ptr<detail::LoadedLibrary> library, IEffectMultiDLL* object);
  std::shared_ptr<detail::LoadedLibrary> library_;
  IEffectMultiDLL* object_;
  int registered_ = 0;  // inputs SetInputCount registered
};

// Keyframe values are exact to the last bit, so they are compared by their bits: -0.0
// is not 0.0, and a NaN equals the same NaN.

[[nodiscard]] inline std::uint64_t Bits(double value) { return std::bit_cast<std::uint64_t>(value); }
// Field by field, every double by its bits.
[[nodiscard]] MONTAGE_CORE_EXPORT bool SameBits(const KeyFrame& a, const KeyFrame& b);
[[nodiscard]] MONTAGE_CORE_EXPORT bool SameBits(const std::vector<KeyFrame>& a, const std::vector<KeyFrame>& b);

// The keyframes a setting holds, read in place; empty for an empty setting.
[[nodiscard]] MONTAGE_CORE_EXPORT std::vector<KeyFrame> KeyFramesOf(const CEffectSetting& setting);

// A direct GenerateKeyFrames(index, count) call (slot 21) on `effect`, copied out; the
// plug-in's array is released with delete[] as the contract says. What the plug-in
// throws reaches the caller.
[[nodiscard]] MONTAGE_CORE_EXPORT std::vector<KeyFrame> GenerateKeyFrames(IEffectMultiDLL& effect, int index,
                                                                          int count);

}  // namespace montage

#endif  // MONTAGE_PLUGIN_H
