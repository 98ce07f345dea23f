// Writes the keyframes of the Linux plug-ins for the comparison with the Windows DLLs:
// each library is loaded as a host loads it, and the settings for every count of
// keyframe_bits.h are written in its form.
//
//   keyframe_reference OUT PLUGIN.so...
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "keyframe_bits.h"
#include "montage/effect.h"

namespace {

template <class Function>
Function Resolve(void* library, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<std::uintptr_t>(dlsym(library, name)));
}

// Writes the settings of the plug-in at `path`; false with a message when it fails.
bool WritePlugin(std::FILE* out, const char* path) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "keyframe_reference: cannot load %s: %s\n", path, dlerror());
    return false;
  }
  const auto createEffect = Resolve<CreateEffectFn>(library, kCreateEffectSymbol);
  if (createEffect == nullptr) {
    std::fprintf(stderr, "keyframe_reference: %s has no %s\n", path, kCreateEffectSymbol);
    dlclose(library);
    return false;
  }
  const std::string name = std::filesystem::path(path).stem().string();
  IEffectMultiDLL* effect = createEffect();
  bool written = true;
  for (int i = 0; i < kKeyFrameBitsCounts && written; ++i) {
    const int count = KeyFrameBitsCount(i);
    int n = 0;
    const CEffectSetting* settings = effect->GetSettingsFor(count, &n);
    for (int index = 0; index < n && written; ++index) {
      const KeyFrame* frames = settings[index].KeyFrames();
      written = WriteKeyFrameBits(out, name.c_str(), count, index, reinterpret_cast<const unsigned char*>(frames),
                                  frames == nullptr ? 0 : settings[index].m_count) == 0;
    }
  }
  effect->Release();
  dlclose(library);
  if (!written) std::fprintf(stderr, "keyframe_reference: cannot write the keyframes of %s\n", path);
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: keyframe_reference OUT PLUGIN.so...\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "keyframe_reference: cannot write %s\n", argv[1]);
    return 1;
  }
  bool ok = true;
  for (int i = 2; i < argc && ok; ++i) ok = WritePlugin(out, argv[i]);
  if (std::fclose(out) != 0) ok = false;
  return ok ? 0 : 1;
}
