// The studio's JSON views.
#include "json_views.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "montage/drawing.h"
#include "montage/render_plan.h"
#include "montage/timeline.h"
#include "montage/video_writer.h"
#include "render_settings.h"
#include "request.h"
#include "template_previews.h"

namespace studio {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Sizes are given in bytes and as text. used is read at each call. The other entries are the
// setting ranges the page must keep to.
json LimitsJson(const MediaStore& media) {
  const UploadLimits& uploads = media.Limits();
  return {{"perFile", uploads.perFile},
          {"total", uploads.total},
          {"used", media.Used()},
          {"perFileText", SizeText(uploads.perFile)},
          {"totalText", SizeText(uploads.total)},
          {"minInputs", kMinInputs},
          {"maxInputs", kMaxSessionInputs},
          {"minOutputSide", kMinOutputSide},
          {"maxOutputSide", kMaxOutputSide},
          {"minSeconds", kMinSeconds},
          {"maxSeconds", kMaxSeconds},
          {"minFps", kMinFps},
          {"maxFps", kMaxFps}};
}

// Sentences for a page, each made valid UTF-8.
json Utf8List(const std::vector<std::string>& texts) {
  // Each sentence passes through Utf8 so the JSON holds only valid UTF-8.
  json list = json::array();
  for (const std::string& text : texts) list.push_back(Utf8(text));
  return list;
}

// Gives the timeline's geometry as montage::LayoutTimeline computes it for the animation.
json TimelineJson(const montage::Animation& animation) {
  const montage::TimelineLayout layout = montage::LayoutTimeline(animation);
  return {{"width", layout.width},         {"height", layout.height},   {"laneLeft", layout.laneLeft},
          {"laneRight", layout.laneRight}, {"rowsTop", layout.rowsTop}, {"rowHeight", layout.rowHeight},
          {"rowsShown", layout.rowsShown}, {"inputs", layout.inputs}};
}

}  // namespace

// Each broken plug-in is sent both as a bare file name and as its full path, with its reason. The
// preview sizes let the page slice a gallery strip.
json CatalogJson(const ShelfState& shelf, const std::vector<fs::path>& directories) {
  json templates = json::array();
  for (const TemplateEntry& entry : shelf.templates) templates.push_back(TemplateJson(entry));
  json failures = json::array();
  for (const montage::PluginFailure& failure : shelf.failures) {
    failures.push_back({{"library", Utf8(failure.library.filename().string())},
                        {"path", Utf8(failure.library.string())},
                        {"reason", Utf8(failure.reason)}});
  }
  json folders = json::array();
  for (const fs::path& directory : directories) folders.push_back(Utf8(directory.string()));
  return {{"generation", shelf.generation},       {"templates", std::move(templates)},
          {"failures", std::move(failures)},      {"directories", std::move(folders)},
          {"warnings", Utf8List(shelf.warnings)}, {"previewFrames", kPreviewFrames},
          {"previewWidth", kPreviewWidth},        {"previewHeight", kPreviewHeight}};
}

// Text fields pass through Utf8; the library is given as its file name only.
json TemplateJson(const TemplateEntry& entry) {
  const montage::TemplateInfo& info = entry.info;
  return {{"id", entry.id},
          {"name", Utf8(info.name)},
          {"displayName", Utf8(info.displayName)},
          {"minInputs", info.minInputs},
          {"maxInputs", info.maxInputs},
          {"defaultInputs", info.defaultInputs},
          {"templateCode", info.templateCode},
          {"library", Utf8(info.library.filename().string())}};
}

// Any kind other than picture or clip is reported as "song". The name is the item's own;
// SessionJson replaces it with the name the project uses.
json MediaJson(const MediaItem& item) {
  return {{"id", item.Id()},
          {"name", item.Name()},
          {"kind", item.Kind() == MediaKind::kPicture ? "picture"
                   : item.Kind() == MediaKind::kClip  ? "clip"
                                                      : "song"},
          {"width", item.Width()},
          {"height", item.Height()},
          {"seconds", item.Seconds()},
          {"bytes", item.Bytes()}};
}

// format drops the first character of the extension. seconds is the frame count over fps, e.g. 300
// frames at 30 fps give 10.
json RenderJson(const RenderJob& job) {
  const RenderStatus status = job.Status();
  const montage::VideoSettings& video = job.Order().video;
  return {{"id", job.Id()},
          {"state", RenderStateName(status.state)},
          {"framesDone", status.framesDone},
          {"frameCount", status.frameCount},
          {"elapsedSeconds", status.elapsedSeconds},
          {"error", status.error},
          {"format", std::string(montage::VideoFormatExtension(video.format).substr(1))},
          {"width", video.width},
          {"height", video.height},
          {"fps", video.fps},
          {"seconds", video.frameCount / video.fps},
          {"fileName", job.Order().fileName},
          {"bytes", status.fileBytes},
          {"warnings", Utf8List(status.warnings)}};
}

json SessionJson(Session& session, std::uint64_t generation, const MediaStore& media,
                 const std::vector<std::shared_ptr<RenderJob>>& renders) {
  const SessionView view = session.View();
  const SessionSettings settings = session.Settings();
  // The frames the page steps through: the plan's frame count (settings never exceed it).
  const int steps = std::max(1, montage::VideoFrameCount(settings.fps, settings.seconds));
  json state = {{"id", session.Id()},       {"version", view.version},
                {"generation", generation}, {"error", view.error.empty() ? json(nullptr) : json(Utf8(view.error))},
                {"frameSteps", steps},      {"limits", LimitsJson(media)}};
  // A session with no library sends null rather than an id.
  json shown = {{"template", settings.library.empty() ? json(nullptr) : json(TemplateId(settings.library))},
                {"inputs", settings.inputs},
                {"seconds", settings.seconds},
                {"fps", settings.fps},
                {"fit", settings.fit == montage::Fit::kCover ? "cover" : "contain"},
                {"loopClips", settings.loopClips},
                {"width", settings.width},
                {"height", settings.height}};
  state["library"] = settings.library.empty() ? json(nullptr) : json(Utf8(settings.library.filename().string()));
  state["template"] = nullptr;
  if (view.entry) {
    state["template"] = TemplateJson(*view.entry);
    // inputLimit is added on top of the template's JSON, as PageInputLimit computes it for that
    // template.
    state["template"]["inputLimit"] = PageInputLimit(view.entry->info);
  }
  if (view.animation) {
    // Once an animation exists, its actual input count replaces the requested one.
    shown["inputs"] = view.animation->inputCount;
    state["timeline"] = TimelineJson(*view.animation);
    std::size_t keyFrames = 0;
    // The key frame count sums the length of every per-input settings list.
    for (const auto& frames : view.animation->settings) keyFrames += frames.size();
    state["keyFrameCount"] = keyFrames;
  } else {
    state["timeline"] = nullptr;
  }
  state["settings"] = std::move(shown);
  // Uploads under the names a project calls them by.
  json items = json::array();
  state["song"] = nullptr;
  // Each song upload overwrites "song", so only the last one named is sent; every other upload
  // goes to "media".
  for (const NamedMedia& upload : session.NamedUploads()) {
    json item = MediaJson(*upload.item);
    item["name"] = upload.name;
    if (upload.item->Kind() == MediaKind::kSong) {
      state["song"] = std::move(item);
    } else {
      items.push_back(std::move(item));
    }
  }
  state["media"] = std::move(items);
  // Only whether a project exists is sent, not the project itself.
  state["hasProject"] = session.Project().has_value();
  state["warnings"] = Utf8List(session.Warnings());
  json jobs = json::array();
  for (const auto& job : renders) jobs.push_back(RenderJson(*job));
  state["renders"] = std::move(jobs);
  return state;
}

json PlaceholderColoursJson(int inputs) {
  json colours = json::array();
  for (int index = 0; index < inputs; ++index) {
    const montage::Colour colour = montage::PlaceholderColour(index);
    char text[8];
    // '#', six hex digits and the terminator fill the 8 bytes exactly when each component fits in
    // two hex digits.
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.r, colour.g, colour.b);
    colours.push_back(text);
  }
  // Zero or negative inputs give an empty colour list.
  return {{"inputs", inputs}, {"colours", std::move(colours)}};
}

}  // namespace studio
