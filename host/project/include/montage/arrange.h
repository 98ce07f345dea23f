// A project arranged from a person's media alone: what `montage-host make` does.
//
// Arrangement
//   The media, in the order they were taken (OrderByTakenTime), are split into scenes in
//   that order. Each scene gets a template chosen at random among the installed ones
//   whose input range suits the files left (never the same template twice in a row), and
//   as many files as the template shows by default (at most kMaxFilesPerScene; a rest too
//   small for a scene of its own joins the last). A title card (the title given, else the
//   name of the media's folder) opens the video; scenes follow one another with
//   crossfades. Without a song every file is shown about kSecondsPerPicture seconds; with
//   one, the scenes share the song's length (from its start) in proportion to their
//   files, so that the video ends with the song. A montage cut to the song's beats
//   (`sync`) is a project of sync "beats" (montage/beat_sync.h); given the song's bar
//   length, the time from each scene's cut to the next is a whole number of bars (at
//   least one), so that the cuts keep to the bars.
//   The choice is a function of the media, the installed templates and `seed`: the same
//   request gives the same project; another seed another arrangement.
//
// Threads: plain functions; any thread.
#ifndef MONTAGE_ARRANGE_H
#define MONTAGE_ARRANGE_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "montage/plugin.h"
#include "montage/project.h"
#include "montage/project_export.h"

namespace montage {

inline constexpr int kMaxFilesPerScene = 12;
// Length of the crossfades between arranged scenes.
inline constexpr double kArrangedCrossfadeSeconds = 1.0;

struct ArrangeRequest {
  // The files as the project will name them (relative to the project file or absolute),
  // in the order they are to be shown.
  std::vector<std::string> media;
  std::string title;  // empty: no title card
  std::optional<std::string> song;
  double songStart = 0;
  double songSeconds = 0;  // the song's running time; ignored without a song
  bool sync = false;       // cut to the song's beats
  double barSeconds = 0;   // with `sync`: the song's bar length; 0: unknown (lengths as without)
  std::uint32_t seed = 1;
  int width = 1280;
  int height = 720;
};

// Arranges `request` over `templates` (a catalog's). Throws HostError (kBadValue) when
// there are no media or no templates, or the song ends before its start.
MONTAGE_PROJECT_EXPORT Project ArrangeProject(const ArrangeRequest& request,
                                              const std::vector<TemplateInfo>& templates);

}  // namespace montage

#endif  // MONTAGE_ARRANGE_H
