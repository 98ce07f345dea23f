// Montage projects: a whole video of several scenes under one soundtrack, kept in a JSON
// file (*.montage.json) that people write and edit by hand and programs read and write.
// The schema of the file is schemas/montage-project.schema.json; this header is what a
// program holds once the file is read.
//
// File
//   {"version": 1, "output": {...}, "soundtrack": {...}, "scenes": [...]}. Paths are
//   written as the person wrote them and resolved against the project file's folder
//   when the project is planned (montage/project_plan.h). Only "version" and "scenes"
//   are required. Unknown fields are refused (with the nearest known name), so that a
//   typo never silently falls back to a default.
//
// Scenes
//   A scene is either a template over media ({"template": "Wistaro", "media": [...]}) or
//   a title card ({"title": "Summer 2026", "subtitle": "...", "background": ...}); one
//   of "template" and "title" says which. A scene's "transition" is how it begins after
//   the scene before: a cut (default), a crossfade, or a fade through a colour, of
//   "seconds" length, during which the two scenes overlap. "sync": "beats" (for the
//   project, or a scene) cuts the scenes to the soundtrack's beats (montage/beat_sync.h).
//
// Errors: ReadProject and ParseProject throw HostError of kind kBadValue (kCannotRead
// for a file that cannot be read) whose Field() is the JSON path of the value concerned
// ("scenes[2].transition.seconds") and whose message names the file, the path and what
// is wrong: a JSON syntax error with its line and column, an unknown field with the
// nearest known name, a wrong type, a value out of range, a version this build does not
// know. What needs the disk or the plug-ins (missing media, templates that are not
// installed, transitions longer than their scenes) is checked by PlanProject.
//
// Threads: plain values and functions; any thread.
#ifndef MONTAGE_PROJECT_H
#define MONTAGE_PROJECT_H

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "montage/drawing.h"
#include "montage/project_export.h"

namespace montage {

// The project file version this build reads and writes.
inline constexpr int kProjectVersion = 1;
// The ending of a project file's name.
inline constexpr std::string_view kProjectExtension = ".montage.json";

struct ProjectOutput {
  int width = 1280;
  int height = 720;
  std::optional<double> fps;  // nothing: the format's default (montage/render_plan.h)
  std::optional<int> quality;
};

// The song under the whole video (see montage/video_writer.h, SongPlacement).
struct ProjectSoundtrack {
  std::string file;    // as written
  double start = 0;    // seconds into the song where the video starts
  double volume = 1;   // 0..1
  double fadeOut = 2;  // seconds of fade at the end
};

enum class TransitionKind {
  kCut,        // the next scene starts where the last ends
  kCrossfade,  // the next scene fades in over the last
  kFade,       // the last fades to a colour, the next fades in from it
};

// The name a project file gives a transition kind: "cut", "crossfade", "fade".
[[nodiscard]] MONTAGE_PROJECT_EXPORT std::string_view TransitionKindName(TransitionKind kind);

// Whether scenes are cut to the soundtrack's beats (montage/beat_sync.h): a project's
// "sync", which a scene's own overrides.
enum class Sync {
  kNone,   // scenes keep the lengths and timing they are given
  kBeats,  // cuts on beats, template moments warped onto beats
};

// The name a project file gives a sync: "none", "beats".
[[nodiscard]] MONTAGE_PROJECT_EXPORT std::string_view SyncName(Sync sync);

struct Transition {
  TransitionKind kind = TransitionKind::kCut;
  double seconds = 0;           // 0 for a cut
  Colour colour{0, 0, 0, 255};  // kFade's colour
  friend bool operator==(const Transition&, const Transition&) = default;
};

struct Scene {
  // A template scene: the template's name and its media as written (files or patterns
  // such as "photos/*.jpg"); empty media: numbered placeholder cards.
  std::string templateName;
  std::vector<std::string> media;
  std::optional<int> inputs;  // nothing: one input per media file (the template's default without media)
  Fit fit = Fit::kCover;
  bool loopClips = false;

  // A title card (templateName empty): text over a colour, a picture or a clip.
  std::string title;
  std::string subtitle;
  std::string background;                // a picture or clip as written; empty: the colour
  Colour colour{0x16, 0x18, 0x1d, 255};  // the card's colour, behind or instead of a background

  // Running time; nothing: kTitleSeconds for a title card, kSecondsPerPicture for each
  // media file of a template scene (at least kMinSceneSeconds).
  std::optional<double> seconds;
  // How loud the clips' own sound plays under the soundtrack, 0..1 (0: not at all).
  double clipSound = 0;
  Transition transition;     // from the scene before
  std::optional<Sync> sync;  // nothing: the project's

  [[nodiscard]] bool IsTitle() const { return templateName.empty(); }
};

// Default running times of scenes, in seconds.
inline constexpr double kTitleSeconds = 3.0;
inline constexpr double kSecondsPerPicture = 2.5;
inline constexpr double kMinSceneSeconds = 2.0;

struct Project {
  int version = kProjectVersion;
  ProjectOutput output;
  std::optional<ProjectSoundtrack> soundtrack;
  Sync sync = Sync::kNone;  // every scene's, unless it says otherwise
  std::vector<Scene> scenes;

  // The sync of scene `index`: its own, else the project's.
  [[nodiscard]] Sync SyncOf(std::size_t index) const { return scenes[index].sync.value_or(sync); }
};

// Reads a project file; relative paths in it stay as written. Throws HostError (see
// Errors at the top) naming `file`.
MONTAGE_PROJECT_EXPORT Project ReadProject(const std::filesystem::path& file);
// The same for the text of a project; `name` is what messages call it.
MONTAGE_PROJECT_EXPORT Project ParseProject(std::string_view text, const std::string& name);
// The project as the text of a project file: two-space indented JSON, defaults left out,
// read back by ParseProject as the same project.
MONTAGE_PROJECT_EXPORT std::string ProjectText(const Project& project);
// Writes ProjectText to `file`, under a temporary name renamed into place when complete.
MONTAGE_PROJECT_EXPORT void WriteProject(const Project& project, const std::filesystem::path& file);

}  // namespace montage

#endif  // MONTAGE_PROJECT_H
