// Projects: a page's whole video of several scenes over its uploads (session_project.h),
// its frames and plan, its song and waveform, saved and opened as a zip, and rendered.
#include <fcntl.h>
#include <unistd.h>

#include "http_guard.h"
#include "json_views.h"
#include "montage/project.h"
#include "project_zip.h"
#include "render_settings.h"
#include "request.h"
#include "request_error.h"
#include "routes.h"

namespace studio {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// What the page's timeline draws: the video's frames and each scene's place on them.
json PlanJson(const montage::ProjectPlan& plan) {
  // Times are derived from frames at `render.fps`. For example, a scene with firstFrame 90 at 30
  // fps starts at 3 s.
  const montage::RenderPlan& render = plan.render;
  json scenes = json::array();
  for (std::size_t k = 0; k < plan.scenes.size(); ++k) {
    const montage::PlannedScene& scene = plan.scenes[k];
    // The video seconds at which the scene's moments sound on beats.
    json moments = json::array();
    // The seconds from the scene's first frame to its last: 61 frames at 30 fps span 2 s.
    const double span = (scene.frameCount - 1) / render.fps;
    for (double moment : plan.BeatsOnScene(k).moments) {
      // `VideoTime` gives a share of that span. With a share of 0.5, a span of 2 s and firstFrame
      // 90 at 30 fps, the moment lands at 3 + 1 = 4 s.
      moments.push_back(scene.firstFrame / render.fps + scene.warp.VideoTime(moment) * span);
    }
    // A title scene reports its title text and a template scene its template name. Both pass
    // through `Utf8` so that the JSON stays valid.
    scenes.push_back({{"kind", scene.scene.IsTitle() ? "title" : "template"},
                      {"name", Utf8(scene.scene.IsTitle() ? scene.scene.title : scene.scene.templateName)},
                      {"firstFrame", scene.firstFrame},
                      {"frameCount", scene.frameCount},
                      {"transitionFrames", scene.transitionFrames},
                      {"transition", montage::TransitionKindName(scene.scene.transition.kind)},
                      {"start", scene.firstFrame / render.fps},
                      {"seconds", scene.frameCount / render.fps},
                      {"synced", scene.synced},
                      {"moments", std::move(moments)}});
  }
  json warnings = json::array();
  // Warnings can carry text from plug-ins or files, hence `Utf8`.
  for (const std::string& warning : plan.warnings) warnings.push_back(Utf8(warning));
  return {{"width", render.width},           {"height", render.height},   {"fps", render.fps},
          {"frameCount", render.frameCount}, {"seconds", plan.Seconds()}, {"scenes", std::move(scenes)},
          {"warnings", std::move(warnings)}, {"beats", plan.beats},       {"downbeats", plan.downbeats}};
}

// The project of `session`; 404 when it has none.
montage::Project ProjectOf(Session& session) {
  // The project is moved out of the optional that the session returns.
  std::optional<montage::Project> project = session.Project();
  if (!project) throw RequestError(404, "this page has no project yet: add a scene");
  return std::move(*project);
}

// Takes the body of `req` (a project's zip) into a private file of `folder`, its
// descriptor open for reading; the file's name is gone already, so that nothing is left
// behind whatever happens next.
int ReceiveZip(const StudioParts& parts, const httplib::Request& req, httplib::Response& res,
               const httplib::ContentReader& reader) {
  // The declared length is checked against the total media limit before a single byte is read. An
  // over-large zip is refused with 413 and a closed connection, instead of being drained.
  const std::uint64_t length = DeclaredLength(req, res);
  if (length > parts.media.Limits().total) {
    res.set_header("Connection", "close");
    throw RequestError(413, "a project's zip may be at most " + SizeText(parts.media.Limits().total));
  }
  // A random name in the scratch folder keeps concurrent requests from colliding.
  const fs::path file = parts.scratch / (RandomHex(kIdBytes) + ".zip");
  const int fd = CreatePrivateFile(file);
  std::uint64_t written = 0;
  bool fits = true;
  // Bytes are counted before being written, so a body that grows past its declared length stops
  // the reader at once and is never written past that point.
  const bool received = reader([&](const char* data, std::size_t size) {
    written += size;
    fits = written <= length && ::write(fd, data, size) == static_cast<ssize_t>(size);
    return fits;
  });
  // A second, read-only descriptor is opened before the name is unlinked. After that, the data
  // lives only as long as some descriptor stays open. O_NOFOLLOW refuses a symlink at that path.
  const int readable = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  ::unlink(file.c_str());
  ::close(fd);
  // The zip is refused if any of these holds: the reader failed, a write was short, the body
  // overran, fewer bytes came than declared (for example 1000 of 4000), or the reopen failed.
  if (!received || !fits || written != length || readable < 0) {
    if (readable >= 0) ::close(readable);
    res.set_header("Connection", "close");
    throw RequestError(400, "the project's zip did not arrive whole (" + std::to_string(written) + " of " +
                                std::to_string(length) + " bytes)");
  }
  // The caller owns this descriptor and must close it.
  return readable;
}

// A path that opens the file behind `fd` (libzip opens files by name).
fs::path DescriptorPath(int fd) { return fs::path("/proc/self/fd") / std::to_string(fd); }

// The zip is read through the descriptor's /proc path. The descriptor is closed on both the
// success and the throwing path.
void OpenZip(StudioParts& parts, Session& session, const httplib::Request& req, httplib::Response& res,
             const httplib::ContentReader& reader) {
  const int fd = ReceiveZip(parts, req, res, reader);
  OpenedProject opened;
  try {
    opened = ReadProjectZip(DescriptorPath(fd), parts.media);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  // The song is planned alongside the media so that the project can refer to it. `OpenProject`
  // still receives the media and the song separately.
  std::vector<NamedMedia> uploads = opened.media;
  if (opened.song) uploads.push_back(*opened.song);
  // Refused as a whole when it does not plan: the page keeps what it had.
  const SessionPlan plan =
      PlanSessionProject(opened.project, uploads, parts.shelf.State()->catalog, montage::VideoFormat::kMp4);
  // Reached only when planning succeeded.
  session.OpenProject(opened.project, opened.media, opened.song);
  SendJson(res, {{"plan", PlanJson(plan.plan)}, {"session", SessionState(session, parts)}});
}

// Only the uploads that `UsedMedia` picks from the page go into the zip, which is written to
// scratch and streamed from there.
void SaveZip(StudioParts& parts, Session& session, httplib::Response& res) {
  const montage::Project project = ProjectOf(session);
  const std::vector<NamedMedia> used = UsedMedia(project, session.NamedUploads());
  const fs::path file = parts.scratch / (RandomHex(kIdBytes) + ".zip");
  WriteProjectZip(file, project, used);
  // The file is opened before it is unlinked. The download then reads from the descriptor, and
  // nothing is left in scratch once that descriptor is closed.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  ::unlink(file.c_str());
  // The unlink has already happened, so a failed open leaves no file behind.
  if (fd < 0) throw RequestError(507, "the project's zip could not be kept");
  SendFile(res, fd, "application/zip", "project.zip");
}

// A copy of the page's project is planned for the asked format, so that format's own limits apply.
// The resulting file name is, for example, "project-1920x1080.webm".
std::shared_ptr<RenderJob> StartProjectRender(StudioParts& parts, Session& session, const json& body) {
  montage::Project project = ProjectOf(session);
  const AskedRender asked = ReadRenderAsk(body);
  // An absent or null quality keeps the project's own.
  if (asked.quality) project.output.quality = asked.quality;
  // The plan is shared so that the queued order holds it for as long as the render needs it.
  auto plan = std::make_shared<SessionPlan>(
      PlanSessionProject(project, session.NamedUploads(), parts.shelf.State()->catalog, asked.format));
  RenderOrder order;
  order.session = session.Id();
  order.media = plan->media;
  order.video = plan->plan.render.Video();
  order.fileName =
      "project-" + std::to_string(order.video.width) + "x" + std::to_string(order.video.height) + "." + asked.extension;
  order.project = std::move(plan);
  return parts.renders.Submit(std::move(order));
}

}  // namespace

void AddProjectRoutes(httplib::Server& server, StudioParts& parts) {
  using httplib::Request;
  using httplib::Response;
  server.Get(kSessionPrefix + "/project", [&parts](const Request& req, Response& res) {
    Answer(res, [&] {
      res.set_content(montage::ProjectText(ProjectOf(*parts.sessions.Find(req.matches[1]))), "application/json");
    });
  });
  // Both a project that fails to parse and one that fails to plan throw before `SetProject`, so
  // the stored project changes only when the new one plans. Planning here always uses MP4.
  server.Put(kSessionPrefix + "/project", [&parts](const Request& req, Response& res) {
    Answer(res, [&] {
      const std::shared_ptr<Session> session = parts.sessions.Find(req.matches[1]);
      montage::Project project = montage::ParseProject(req.body, "the project");
      const SessionPlan plan = PlanSessionProject(project, session->NamedUploads(), parts.shelf.State()->catalog,
                                                  montage::VideoFormat::kMp4);
      session->SetProject(std::move(project));
      SendJson(res, PlanJson(plan.plan));
    });
  });
  server.Get(kSessionPrefix + "/project/plan", [&parts](const Request& req, Response& res) {
    Answer(res, [&] {
      // The plan is recomputed by the session on every request.
      SendJson(res, PlanJson(parts.sessions.Find(req.matches[1])->PlanProject(montage::VideoFormat::kMp4).plan));
    });
  });
  server.Get(kSessionPrefix + "/project/frame", [&parts](const Request& req, Response& res) {
    Answer(res, [&] {
      const std::shared_ptr<Session> session = parts.sessions.Find(req.matches[1]);
      // `k` is required (there is no fallback) and must be a frame index from 0 to kMaxFrames - 1.
      const int index = IntegerParam(req, "k", 0, montage::kMaxFrames - 1, std::nullopt);
      // `SendFrame` reads the size, format and quality from the request and hands them to this
      // callback, which draws frame `k` of the project.
      SendFrame(parts, req, res, [&](int width, int height, FrameFormat format, int quality) {
        return session->ProjectFrame(index, width, height, format, quality);
      });
    });
  });
  server.Post(kSessionPrefix + "/soundtrack",
              [&parts](const Request& req, Response& res, const httplib::ContentReader& reader) {
                Answer(res, [&] {
                  const std::shared_ptr<Session> session = parts.sessions.Find(req.matches[1]);
                  // The song replaces the page's song only after its upload finished.
                  std::shared_ptr<MediaItem> song = ReceiveUpload(parts, req, res, reader, UploadUse::kSong);
                  session->SetSong(song);
                  SendJson(res, MediaJson(*song), 201);
                });
              });
  server.Get(kSessionPrefix + "/soundtrack/waveform\\.json", [&parts](const Request& req, Response& res) {
    Answer(res, [&] {
      const std::shared_ptr<MediaItem> song = parts.sessions.Find(req.matches[1])->Song();
      if (!song) throw RequestError(404, "this page has no song");
      SendJson(res, {{"seconds", song->Seconds()}, {"peaks", song->Peaks()}});
    });
  });
  // The song itself, for the page's player to play in step with the frames.
  server.Get(kSessionPrefix + "/soundtrack/song", [&parts](const Request& req, Response& res) {
    Answer(res, [&] {
      const std::shared_ptr<MediaItem> song = parts.sessions.Find(req.matches[1])->Song();
      if (!song) throw RequestError(404, "this page has no song");
      const int fd = ::open(song->File().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      // 410 when the song's file can no longer be opened.
      if (fd < 0) throw RequestError(410, "the song's file is gone");
      // The browser finds the format in the file itself; the item stays alive while it
      // is sent.
      SendFile(res, fd, "application/octet-stream", "song", song);
    });
  });
  server.Get(kSessionPrefix + "/project\\.montage\\.json", [&parts](const Request& req, Response& res) {
    Answer(res, [&] {
      // Unlike GET .../project, this sends the same text as an attachment.
      res.set_header("Content-Disposition", "attachment; filename=\"project.montage.json\"");
      res.set_content(montage::ProjectText(ProjectOf(*parts.sessions.Find(req.matches[1]))), "application/json");
    });
  });
  server.Get(kSessionPrefix + "/project\\.zip", [&parts](const Request& req, Response& res) {
    Answer(res, [&] { SaveZip(parts, *parts.sessions.Find(req.matches[1]), res); });
  });
  server.Post(kSessionPrefix + "/project\\.zip",
              [&parts](const Request& req, Response& res, const httplib::ContentReader& reader) {
                // The page's project is replaced only if the zip arrives whole, reads and plans.
                Answer(res, [&] { OpenZip(parts, *parts.sessions.Find(req.matches[1]), req, res, reader); });
              });
  server.Post(kSessionPrefix + "/project/renders", [&parts](const Request& req, Response& res) {
    Answer(res, [&] {
      const std::shared_ptr<Session> session = parts.sessions.Find(req.matches[1]);
      SendJson(res, RenderJson(*StartProjectRender(parts, *session, ParseBody(req))), 201);
    });
  });
}

}  // namespace studio
