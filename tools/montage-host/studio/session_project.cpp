// A page's project over its uploads.
#include "session_project.h"

#include <algorithm>
#include <functional>

#include "http_errors.h"
#include "request_error.h"

namespace studio {

namespace fs = std::filesystem;

namespace {

// Calls `visit` with each file `project` names, its field and whether it is the song.
void EachFile(montage::Project& project, const std::function<void(std::string&, const std::string&, bool)>& visit) {
  // Scenes are visited in order: each scene's media by index, then its background only when it is
  // set, and the soundtrack last when the project has one. `visit` gets each name by reference so
  // a caller can rewrite it in place, along with a field path such as "scenes[1].media[0]" for
  // error messages.
  for (std::size_t k = 0; k < project.scenes.size(); ++k) {
    montage::Scene& scene = project.scenes[k];
    const std::string at = "scenes[" + std::to_string(k) + "]";
    for (std::size_t m = 0; m < scene.media.size(); ++m) {
      visit(scene.media[m], at + ".media[" + std::to_string(m) + "]", false);
    }
    if (!scene.background.empty()) visit(scene.background, at + ".background", false);
  }
  if (project.soundtrack) visit(project.soundtrack->file, "soundtrack.file", true);
}

// The search is linear on exact name, and the first upload with that name wins. A missing name or
// a kind that disagrees with `song` throws 422 prefixed with `field`. A song slot wants kSong, and
// every other slot wants anything but kSong.
const NamedMedia& Find(const std::vector<NamedMedia>& uploads, const std::string& name, const std::string& field,
                       bool song) {
  const auto found = std::ranges::find_if(uploads, [&](const NamedMedia& upload) { return upload.name == name; });
  if (found == uploads.end()) {
    // The unknown name comes from the project, so it is passed through ValidUtf8 before it goes
    // into the message.
    throw RequestError(422, field + ": this page has no upload called '" + montage::ValidUtf8(name) + "'");
  }
  if (song != (found->item->Kind() == MediaKind::kSong)) {
    throw RequestError(422, field + ": '" + found->name + "' is " +
                                (song ? "a picture or clip, not a song" : "a song, not a picture or clip"));
  }
  return *found;
}

}  // namespace

// Suffixes are tried from 2 upward until one is free, which always ends because `taken` is finite.
// For example, "clip.mp4" with "clip.mp4" and "clip-2.mp4" taken gives "clip-3.mp4", and "song"
// gives "song-2".
std::string UniqueName(const std::string& name, const std::vector<std::string>& taken) {
  const auto free = [&](const std::string& candidate) { return std::ranges::find(taken, candidate) == taken.end(); };
  if (free(name)) return name;
  const std::size_t dot = name.rfind('.');
  // A name with no dot, or whose only dot is its first character (".hidden"), keeps its whole self
  // as the stem, so ".hidden" becomes ".hidden-2".
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  // The stem is shorter than the name only when an extension was split off, and that extension
  // keeps its dot.
  const std::string extension = stem.size() == name.size() ? "" : name.substr(dot);
  for (int n = 2;; ++n) {
    std::string candidate = stem + "-" + std::to_string(n) + extension;
    if (free(candidate)) return candidate;
  }
}

std::vector<NamedMedia> UsedMedia(const montage::Project& project, const std::vector<NamedMedia>& uploads) {
  // EachFile needs a mutable project, so it walks a copy while the caller's project stays
  // untouched.
  montage::Project copy = project;
  std::vector<NamedMedia> used;
  EachFile(copy, [&](std::string& name, const std::string& field, bool song) {
    const NamedMedia& upload = Find(uploads, name, field, song);
    // Duplicates are found by item pointer, not by name, and each upload is kept at the place
    // where it is first named.
    if (std::ranges::none_of(used, [&](const NamedMedia& seen) { return seen.item == upload.item; })) {
      used.push_back(upload);
    }
  });
  return used;
}

SessionPlan PlanSessionProject(const montage::Project& project, const std::vector<NamedMedia>& uploads,
                               const montage::PluginCatalog& catalog, montage::VideoFormat format,
                               std::optional<int> width, std::optional<int> height) {
  SessionPlan planned;
  std::vector<PrivateName> names;
  // UsedMedia runs first, so its 422 errors come before any resolving. `planned.media` holds each
  // used item for as long as the plan lives. `names` pairs each private file with the quoted
  // upload name so library errors can be reworded.
  for (const NamedMedia& upload : UsedMedia(project, uploads)) {
    planned.media.push_back(upload.item);
    names.push_back({upload.item->File(), "'" + upload.name + "'"});
  }
  montage::Project resolved = project;
  // Each upload name is replaced by the full path of that upload's private file.
  EachFile(resolved, [&](std::string& name, const std::string& field, bool song) {
    name = Find(uploads, name, field, song).item->File().string();
  });
  if (width) resolved.output.width = *width;
  if (height) resolved.output.height = *height;
  // Every path is absolute now; the project file's folder resolves nothing.
  const fs::path file = planned.media.empty() ? fs::path("project.montage.json")
                                              : planned.media.front()->File().parent_path() / "project.montage.json";
  try {
    planned.plan = montage::PlanProject(resolved, file, format, catalog);
  } catch (const RequestError&) {
    throw;
  } catch (const montage::HostError& error) {
    throw RequestError(HttpStatus(error.Kind()), InPersonsWords(error, names));
  }
  return planned;
}

}  // namespace studio
