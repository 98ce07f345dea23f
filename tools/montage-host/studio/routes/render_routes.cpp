// Renders: videos of a page's template and settings, made by the render queue, with
// their progress, cancellation and download.
#include <fcntl.h>

#include "json_views.h"
#include "montage/host.h"
#include "render_settings.h"
#include "request.h"
#include "request_error.h"
#include "routes.h"

namespace studio {

namespace {

// Queues the render that `body` asks for of what `session` shows now.
std::shared_ptr<RenderJob> StartRender(StudioParts& parts, Session& session, const nlohmann::json& body) {
  // The view is taken once, so the animation that is queued is the one that was checked.
  const SessionView view = session.View();
  // With no animation, the view's error explains why.
  if (!view.animation) throw RequestError(409, "nothing to render: " + view.error);
  const SessionSettings settings = session.Settings();
  // Format, quality and the render plan are all checked here, and a 400 is thrown before anything
  // is queued.
  RenderRequest render = CheckedRender(settings, body);
  RenderOrder order;
  order.session = session.Id();
  order.animation = view.animation;
  order.media = session.Media();
  order.drawing = montage::RenderSettings{settings.seconds, settings.fit};
  order.clips = montage::ClipOptions{settings.loopClips, 0};
  order.video = render.video;
  // The name uses the session's size: an animation named "Wave" at 640x360 as WebM gives "Wave-" +
  // "640x360.webm", with the name first passed through `SafeFileName`.
  order.fileName = montage::SafeFileName(view.animation->info.name) + "-" + std::to_string(settings.width) + "x" +
                   std::to_string(settings.height) + "." + render.extension;
  return parts.renders.Submit(std::move(order));
}

// Answers with the finished video of `job` as a download.
void SendVideo(httplib::Response& res, const std::shared_ptr<RenderJob>& job) {
  // Only a job in the done state can be downloaded; queued, running or other states get 409.
  if (job->Status().state != RenderState::kDone) throw RequestError(409, "this render has not finished");
  const int fd = ::open(job->File().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw RequestError(410, "the rendered file is gone");
  // The job stays alive while its file is sent (forgetting it removes the file).
  SendFile(res, fd, std::string(montage::VideoFormatMediaType(job->Order().video.format)), job->Order().fileName, job);
}

}  // namespace

void AddRenderRoutes(httplib::Server& server, StudioParts& parts) {
  using httplib::Request;
  using httplib::Response;
  server.Post(kSessionPrefix + "/renders", [&parts](const Request& req, Response& res) {
    Answer(res, [&] {
      const std::shared_ptr<Session> session = parts.sessions.Find(req.matches[1]);
      SendJson(res, RenderJson(*StartRender(parts, *session, ParseBody(req))), 201);
    });
  });
  // Two captures: the page's session id, then the render id.
  const std::string job = kSessionPrefix + "/renders/" + kIdPattern;
  // A render is looked up under the page's own session id, so a render id from another session
  // gives 404 here.
  auto findJob = [&parts](const Request& req) {
    const std::shared_ptr<Session> session = parts.sessions.Find(req.matches[1]);
    std::shared_ptr<RenderJob> found = parts.renders.Find(session->Id(), req.matches[2]);
    if (!found) throw RequestError(404, "this page has no such render");
    return found;
  };
  // `findJob` is copied into each route; it refers to `parts` by reference.
  server.Get(job, [findJob](const Request& req, Response& res) {
    Answer(res, [&] { SendJson(res, RenderJson(*findJob(req))); });
  });
  server.Post(job + "/cancel", [&parts, findJob](const Request& req, Response& res) {
    Answer(res, [&] {
      const std::shared_ptr<RenderJob> found = findJob(req);
      // The answer shows the job's state as it is right after `Cancel`.
      parts.renders.Cancel(found->Order().session, found->Id());
      SendJson(res, RenderJson(*found));
    });
  });
  server.Delete(job, [&parts, findJob](const Request& req, Response& res) {
    Answer(res, [&] {
      const std::shared_ptr<RenderJob> found = findJob(req);
      parts.renders.Forget(found->Order().session, found->Id());
      // No body: 204.
      res.status = 204;
    });
  });
  server.Get(job + "/file",
             [findJob](const Request& req, Response& res) { Answer(res, [&] { SendVideo(res, findJob(req)); }); });
}

}  // namespace studio
