// A page's session: its template, settings, media and renderer.
#include "session.h"

#include <algorithm>
#include <set>
#include <utility>

#include "http_errors.h"
#include "montage/pictures.h"
#include "montage/render_video.h"
#include "montage/timeline.h"
#include "request_error.h"

namespace studio {

namespace fs = std::filesystem;
using montage::HostError;

namespace {

// Whether two animations show the same: a rebuilt library that gives the same keyframes
// changes nothing on the page.
bool SameAnimation(const montage::Animation& a, const montage::Animation& b) {
  // The info fields and the settings count are compared first, then each setting with
  // montage::SameBits. Any difference makes View raise contentVersion_.
  if (a.info.name != b.info.name || a.info.displayName != b.info.displayName || a.inputCount != b.inputCount ||
      a.info.minInputs != b.info.minInputs || a.info.maxInputs != b.info.maxInputs ||
      a.info.defaultInputs != b.info.defaultInputs || a.info.templateCode != b.info.templateCode ||
      a.settings.size() != b.settings.size()) {
    return false;
  }
  for (std::size_t k = 0; k < a.settings.size(); ++k) {
    if (!montage::SameBits(a.settings[k], b.settings[k])) return false;
  }
  return true;
}

}  // namespace

// deadline_ starts at the steady clock's epoch, so a session not yet touched reads as expired for
// any later `now`.
Session::Session(std::string id, PluginShelf& shelf) : id_(std::move(id)), shelf_(shelf) {}

void Session::Touch(std::chrono::steady_clock::duration lifetime) {
  const std::lock_guard lock(stateMutex_);
  deadline_ = std::chrono::steady_clock::now() + lifetime;
}

bool Session::Expired(std::chrono::steady_clock::time_point now) const {
  const std::lock_guard lock(stateMutex_);
  return now > deadline_;
}

SessionSettings Session::Settings() const {
  const std::lock_guard lock(stateMutex_);
  return settings_;
}

// Every caller shown holds stateMutex_, and View reads changes_ under the same lock.
void Session::Changed() { ++changes_; }

void Session::SetSettings(const SessionSettings& settings) {
  const std::lock_guard lock(stateMutex_);
  settings_ = settings;
  Changed();
}

std::vector<std::shared_ptr<MediaItem>> Session::Media() const {
  const std::lock_guard lock(stateMutex_);
  return media_;
}

void Session::AddMedia(std::shared_ptr<MediaItem> item) {
  const std::lock_guard lock(stateMutex_);
  // The song's name is added to the taken names, so the new upload's unique name never clashes
  // with the song's name either.
  std::vector<std::string> taken = names_;
  if (song_) taken.push_back(songName_);
  names_.push_back(UniqueName(item->Name(), taken));
  media_.push_back(std::move(item));
  // projectChanges_ makes ProjectFrame plan again, and Changed raises the page's version.
  ++projectChanges_;
  Changed();
}

void Session::ArrangeMedia(const std::vector<std::string>& ids) {
  const std::lock_guard lock(stateMutex_);
  // The new lists are built aside and assigned only at the end. A duplicate or unknown id then
  // throws with media_ and names_ untouched. Media missing from `ids` are dropped, and an empty
  // list removes all media.
  std::vector<std::shared_ptr<MediaItem>> arranged;
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const std::string& id : ids) {
    if (!seen.insert(id).second) throw RequestError(400, "media " + id + " is listed twice");
    const auto found = std::ranges::find_if(media_, [&](const auto& item) { return item->Id() == id; });
    if (found == media_.end()) throw RequestError(400, "this page has no media " + id);
    arranged.push_back(*found);
    // media_ and names_ stay parallel, so the found item's offset in media_ is the index of its
    // name.
    names.push_back(names_[static_cast<std::size_t>(found - media_.begin())]);
  }
  media_ = std::move(arranged);
  names_ = std::move(names);
  ++projectChanges_;
  Changed();
}

bool Session::RemoveMedia(const std::string& id) {
  const std::lock_guard lock(stateMutex_);
  const auto found = std::ranges::find_if(media_, [&](const auto& item) { return item->Id() == id; });
  if (found == media_.end()) return false;
  // names_ is erased first because its offset is computed from `found`, which media_.erase would
  // invalidate.
  names_.erase(names_.begin() + (found - media_.begin()));
  media_.erase(found);
  ++projectChanges_;
  Changed();
  return true;
}

std::vector<NamedMedia> Session::NamedUploads() const {
  const std::lock_guard lock(stateMutex_);
  std::vector<NamedMedia> named;
  for (std::size_t k = 0; k < media_.size(); ++k) named.push_back({names_[k], media_[k]});
  // The song is appended after the media, matching the order the header promises.
  if (song_) named.push_back({songName_, song_});
  return named;
}

std::shared_ptr<MediaItem> Session::Song() const {
  const std::lock_guard lock(stateMutex_);
  return song_;
}

void Session::SetSong(std::shared_ptr<MediaItem> song) {
  const std::lock_guard lock(stateMutex_);
  // The name is made unique against the media's names only, since the old song is being replaced.
  // Only projectChanges_ grows: the frames drawn by Frame use the media list and not the song.
  songName_ = UniqueName(song->Name(), names_);
  song_ = std::move(song);
  if (project_) {
    // A project without a soundtrack gets a default one; an existing soundtrack keeps its other
    // fields and only its file changes.
    if (!project_->soundtrack) project_->soundtrack.emplace();
    project_->soundtrack->file = songName_;
  }
  ++projectChanges_;
}

std::optional<montage::Project> Session::Project() const {
  const std::lock_guard lock(stateMutex_);
  return project_;
}

void Session::SetProject(montage::Project project) {
  const std::lock_guard lock(stateMutex_);
  project_ = std::move(project);
  // Changed is not called here, so the template view's version stays; only the project's frames
  // are drawn anew.
  ++projectChanges_;
}

void Session::OpenProject(montage::Project project, const std::vector<NamedMedia>& media,
                          std::optional<NamedMedia> song) {
  const std::lock_guard lock(stateMutex_);
  // The names are taken as given, not passed through UniqueName, because `project` already refers
  // to its uploads by them. With no song, the song and its name are cleared.
  media_.clear();
  names_.clear();
  for (const NamedMedia& upload : media) {
    media_.push_back(upload.item);
    names_.push_back(upload.name);
  }
  song_ = song ? song->item : nullptr;
  songName_ = song ? song->name : std::string();
  project_ = std::move(project);
  ++projectChanges_;
  Changed();
}

SessionPlan Session::PlanProject(montage::VideoFormat format) {
  // Project and NamedUploads each lock on their own, so the plan is made from copies without
  // holding stateMutex_.
  const std::optional<montage::Project> project = Project();
  if (!project) throw RequestError(404, "this page has no project yet: add a scene");
  return PlanSessionProject(*project, NamedUploads(), shelf_.State()->catalog, format);
}

std::string Session::ProjectFrame(int index, int width, int height, FrameFormat format, int quality) {
  std::optional<montage::Project> project;
  std::vector<NamedMedia> uploads;
  ProjectDrawnFor wanted;
  {
    const std::lock_guard lock(stateMutex_);
    // The project and its change count are copied under stateMutex_. Planning and drawing then run
    // under projectDrawMutex_ alone, so the state lock is never held while drawing.
    project = project_;
    wanted.changes = projectChanges_;
  }
  if (!project) throw RequestError(404, "this page has no project yet: add a scene");
  uploads = NamedUploads();
  const std::shared_ptr<const ShelfState> shelf = shelf_.State();
  wanted.generation = shelf->generation;
  wanted.width = width;
  wanted.height = height;

  const std::lock_guard lock(projectDrawMutex_);
  // The cache key is the change count, the shelf generation and the requested size. Frames 0 and 1
  // at 640x360 with nothing changed between them share one plan.
  if (!projectFrames_ || wanted != projectDrawnFor_) {
    // projectFrames_ is reset before projectPlan_ is replaced because it keeps a reference to the
    // old plan.
    projectFrames_.reset();
    projectWarnings_.Clear();
    projectPlan_ = std::make_unique<SessionPlan>(
        PlanSessionProject(*project, uploads, shelf->catalog, montage::VideoFormat::kMp4, width, height));
    projectFrames_.emplace(projectPlan_->plan, projectWarnings_.Collector(MediaNames(projectPlan_->media)));
    projectDrawnFor_ = wanted;
  }
  const montage::RenderPlan& render = projectPlan_->plan.render;
  // With a frameCount of 60, k may be 0 to 59; k=60 is refused with "0 to 59".
  if (index >= render.frameCount) {
    throw RequestError(400, "k must be a frame of the video: 0 to " + std::to_string(render.frameCount - 1));
  }
  // The plan was made at the requested size, so the target is reused while that size stays the
  // same.
  if (!projectTarget_ || projectTarget_->Width() != render.width || projectTarget_->Height() != render.height) {
    projectTarget_.emplace(render.width, render.height);
  }
  try {
    projectFrames_->RenderInto(*projectTarget_, index);
  } catch (const HostError& error) {
    projectFrames_.reset();  // a clip that failed half-way is opened anew next time
    // projectDrawnFor_ is left as it is; the now empty projectFrames_ alone is enough to make the
    // next call plan again.
    throw RequestError(HttpStatus(error.Kind()), InPersonsWords(error, MediaNames(projectPlan_->media)));
  }
  return format == FrameFormat::kPng ? montage::EncodePng(*projectTarget_)
                                     : montage::EncodeJpeg(*projectTarget_, quality);
}

SessionView Session::View() {
  // Settings and changes_ are read under stateMutex_, and building happens under viewMutex_ alone.
  // A status request therefore never waits for drawMutex_.
  const SessionSettings settings = Settings();
  std::uint64_t changes = 0;
  {
    const std::lock_guard lock(stateMutex_);
    changes = changes_;
  }
  const std::lock_guard lock(viewMutex_);
  const std::shared_ptr<const ShelfState> state = shelf_.State();
  const TemplateEntry* entry = settings.library.empty() ? nullptr : state->Find(TemplateId(settings.library));
  // An explicit count wins; otherwise the template's default, otherwise 0. For example, inputs 0
  // with a template whose default is 3 gives BuiltFor{generation, library, 3}.
  const int inputs = settings.inputs > 0 ? settings.inputs : (entry != nullptr ? DefaultInputs(entry->info) : 0);
  const BuiltFor wanted{state->generation, settings.library, inputs};
  // The plug-in is built again only when the generation, the library or the input count differ
  // from the last build.
  if (wanted != built_) {
    built_ = wanted;
    std::shared_ptr<const montage::Animation> animation;
    std::string error;
    if (settings.library.empty()) {
      error = "no template chosen";
    } else if (entry == nullptr) {
      const montage::PluginFailure* failure = state->FailureOf(settings.library);
      error = failure != nullptr ? failure->reason
                                 : settings.library.filename().string() + " is no longer on the plug-in path";
    } else {
      try {
        animation = std::make_shared<const montage::Animation>(shelf_.Build(settings.library, inputs));
      } catch (const HostError& failure) {
        error = failure.what();
      } catch (const std::bad_alloc&) {
        error = "out of memory building " + entry->info.name + " for " + std::to_string(inputs) + " inputs";
      }
    }
    // The animations count as the same when both are built and SameAnimation holds, or when
    // neither could be built. Otherwise the old animation pointer is kept, so Frame and
    // TimelinePng keep their caches.
    const bool same =
        animation && view_.animation ? SameAnimation(*animation, *view_.animation) : !animation && !view_.animation;
    if (!same || error != view_.error) {
      ++contentVersion_;
      view_.animation = std::move(animation);
      view_.error = std::move(error);
    }
  }
  // entry is refreshed on every call, even without a build, so the answer carries the catalog's
  // current entry.
  view_.entry = entry != nullptr ? std::optional<TemplateEntry>(*entry) : std::nullopt;
  // Both counters only grow, so their sum grows with either. Counts of 4 and 2 give 6, and one
  // more settings change gives 7.
  view_.version = changes + contentVersion_;
  return view_;
}

std::shared_ptr<const montage::Animation> Session::ShownAnimation() {
  SessionView view = View();
  if (!view.animation) throw RequestError(409, view.error);
  return std::move(view.animation);
}

std::string Session::Frame(double time, int width, int height, FrameFormat format, int quality) {
  const std::shared_ptr<const montage::Animation> animation = ShownAnimation();
  const SessionSettings settings = Settings();
  const std::vector<std::shared_ptr<MediaItem>> media = Media();
  // The renderer is rebuilt only when the animation pointer, the media ids, seconds, fit,
  // loopClips or the output size change. The requested width and height only resize target_.
  DrawnFor wanted{animation, {}, settings.seconds, settings.fit, settings.loopClips, settings.width, settings.height};
  for (const auto& item : media) wanted.media.push_back(item->Id());

  const std::lock_guard lock(drawMutex_);
  try {
    if (!renderer_ || wanted != drawnFor_) {
      renderer_.reset();
      frameWarnings_.Clear();
      std::vector<fs::path> files;
      for (const auto& item : media) files.push_back(item->File());
      std::vector<std::shared_ptr<montage::InputMedia>> opened = montage::OpenInputMedia(
          *animation, files, montage::ClipOptions{settings.loopClips, 0, frameWarnings_.Collector(MediaNames(media))},
          settings.width, settings.height);
      renderer_.emplace(*animation, std::move(opened), montage::RenderSettings{settings.seconds, settings.fit});
      drawnFor_ = std::move(wanted);
    }
    if (!target_ || target_->Width() != width || target_->Height() != height) target_.emplace(width, height);
    renderer_->RenderInto(*target_, time);
  } catch (const RequestError&) {
    // A RequestError passes through without resetting the renderer; only a HostError discards it.
    throw;
  } catch (const HostError& error) {
    renderer_.reset();  // a clip that failed half-way is opened anew next time
    throw RequestError(HttpStatus(error.Kind()), InPersonsWords(error, MediaNames(media)));
  }
  return format == FrameFormat::kPng ? montage::EncodePng(*target_) : montage::EncodeJpeg(*target_, quality);
}

std::vector<std::string> Session::Warnings() const {
  std::vector<std::string> warnings = frameWarnings_.List();
  // The frame warnings come first, then those of the project's frames.
  for (std::string& warning : projectWarnings_.List()) warnings.push_back(std::move(warning));
  return warnings;
}

std::string Session::TimelinePng() {
  const std::shared_ptr<const montage::Animation> animation = ShownAnimation();
  const std::lock_guard lock(viewMutex_);
  // The chart is cached by animation pointer. View keeps the pointer when a rebuild gives the same
  // animation, so the PNG is not drawn again.
  if (timelineOf_ != animation) {
    timelinePng_ = montage::EncodePng(montage::TimelineImage(*animation));
    timelineOf_ = animation;
  }
  return timelinePng_;
}

}  // namespace studio
