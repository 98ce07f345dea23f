// The Pango font map each thread lays text out with.
#ifndef MONTAGE_HOST_FONT_MAP_H
#define MONTAGE_HOST_FONT_MAP_H

#include <pango/pango.h>

namespace montage {

// The calling thread's font map (Pango's font maps are not thread-safe), made on first
// use. It holds the fonts opened so far, and lives until the thread ends or
// ReleaseThreadFontMap.
PangoFontMap* ThreadFontMap();

// Lets the calling thread's font map go, here and now: what ReleaseDrawingCaches does
// before Cairo's and fontconfig's caches go, so it also waits for Pango's query thread
// to be done with the map's last query.
void ReleaseThreadFontMap();

}  // namespace montage

#endif  // MONTAGE_HOST_FONT_MAP_H
