// Each thread's Pango font map, and its end.
#include "font_map.h"

#include <pango/pangocairo.h>

#include <chrono>
#include <thread>

namespace montage {

namespace {

// How long the end of a font map waits for the fontconfig queries still running for it.
constexpr std::chrono::seconds kQueryWait{10};
// How long ReleaseThreadFontMap then gives Pango's query thread to free the pattern of its
// last query: the thread lets go of the map a moment before it frees that pattern, and
// fontconfig ended while the pattern lives leaks it or fails an assertion of its own. No
// call waits for that thread; a pause long enough for it does.
constexpr std::chrono::milliseconds kLastQueryEnd{100};

class FontMapHolder {
 public:
  FontMapHolder() = default;
  FontMapHolder(const FontMapHolder&) = delete;
  FontMapHolder& operator=(const FontMapHolder&) = delete;
  ~FontMapHolder() { (void)Release(); }

  PangoFontMap* Get() {
    if (map_ == nullptr) map_ = pango_cairo_font_map_new();
    return map_;
  }

  // Pango runs a font map's fontconfig queries (the fonts matching a font description)
  // on a thread of its own, and every query still to run holds a reference to the map.
  // Once they have run, this is the last reference, and the map with its Cairo fonts ends
  // on this thread; ended on Pango's thread, it could be releasing fonts while Cairo's
  // and fontconfig's caches are torn down.
  bool Release() {
    if (map_ == nullptr) return false;
    auto* object = reinterpret_cast<GObject*>(map_);
    const auto deadline = std::chrono::steady_clock::now() + kQueryWait;
    while (g_atomic_int_get(&object->ref_count) > 1 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    g_object_unref(map_);
    map_ = nullptr;
    return true;
  }

 private:
  PangoFontMap* map_ = nullptr;
};

thread_local FontMapHolder threadFontMap;

}  // namespace

PangoFontMap* ThreadFontMap() { return threadFontMap.Get(); }

void ReleaseThreadFontMap() {
  if (threadFontMap.Release()) std::this_thread::sleep_for(kLastQueryEnd);
}

}  // namespace montage
