// Sessions: a page's state and settings, and what the page draws from them (frames, the
// timeline chart, the keyframes, the inputs' placeholder colours).
#include <optional>
#include <sstream>

#include "json_views.h"
#include "render_settings.h"
#include "request.h"
#include "request_error.h"
#include "routes.h"

namespace studio {

using nlohmann::json;

namespace {

// Frames for the page: at most this large a side, whatever the output size.
constexpr int kMaxFrameSide = 4096;
// JPEG quality of the page's frames: 1 to 100, 85 when not asked.
constexpr int kDefaultFrameQuality = 85;

}  // namespace

// Checks every parameter before taking the FramePriority::Drawing, so a request with a bad
// parameter throws 400 without making renders give way. For example, ?w=640&h=360 with no quality
// and no format calls draw(640, 360, kJpeg, 85).
void SendFrame(StudioParts& parts, const httplib::Request& req, httplib::Response& res,
               const std::function<std::string(int width, int height, FrameFormat format, int quality)>& draw) {
  const int width = IntegerParam(req, "w", 1, kMaxFrameSide, std::nullopt);
  const int height = IntegerParam(req, "h", 1, kMaxFrameSide, std::nullopt);
  // Quality is range-checked even when png is asked. The draws shown pass it only to the JPEG
  // encoder, yet quality=0 with format=png is still refused with 400.
  const int quality = IntegerParam(req, "quality", 1, 100, kDefaultFrameQuality);
  const std::string format = req.has_param("format") ? req.get_param_value("format") : "jpeg";
  if (format != "jpeg" && format != "png") throw RequestError(400, "format must be jpeg or png");
  // The Drawing lives until SendFrame returns, so it spans the whole of `draw`, drawing and
  // encoding both.
  const FramePriority::Drawing drawing(parts.frames);
  std::string bytes = draw(width, height, format == "png" ? FrameFormat::kPng : FrameFormat::kJpeg, quality);
  res.set_content(std::move(bytes), format == "png" ? "image/png" : "image/jpeg");
}

// Reads the shelf's current generation and the session's renders on each call, so every answer
// reflects the catalog as it is now.
json SessionState(Session& session, const StudioParts& parts) {
  return SessionJson(session, parts.shelf.State()->generation, parts.media, parts.renders.OfSession(session.Id()));
}

void AddSessionRoutes(httplib::Server& server, StudioParts& parts) {
  using httplib::Request;
  using httplib::Response;
  server.Post("/api/sessions", [&parts](const Request&, Response& res) {
    // Open is given the shelf, and the new session's state is answered with 201 rather than 200.
    Answer(res, [&] { SendJson(res, SessionState(*parts.sessions.Open(parts.shelf), parts), 201); });
  });
  server.Get(kSessionPrefix, [&parts](const Request& req, Response& res) {
    Answer(res, [&] { SendJson(res, SessionState(*parts.sessions.Find(req.matches[1]), parts)); });
  });
  server.Put(kSessionPrefix + "/settings", [&parts](const Request& req, Response& res) {
    Answer(res, [&] {
      const std::shared_ptr<Session> session = parts.sessions.Find(req.matches[1]);
      // ChangedSettings derives the new settings from the current ones and the parsed body,
      // checked against the shelf's state as it is now. SetSettings raises the session's change
      // count, so the version in the answer grows.
      session->SetSettings(ChangedSettings(session->Settings(), ParseBody(req), *parts.shelf.State()));
      SendJson(res, SessionState(*session, parts));
    });
  });
  server.Post(kSessionPrefix + "/leave", [&parts](const Request& req, Response& res) {
    Answer(res, [&] {
      const std::shared_ptr<Session> session = parts.sessions.Find(req.matches[1]);
      // The page's renders are cancelled first. Touch then sets the deadline to closedLifetime
      // from now, so the session expires then unless another request touches it again.
      parts.renders.CancelSession(session->Id(), false);
      session->Touch(parts.options.closedLifetime);
      res.status = 204;
    });
  });

  // What the page draws.
  server.Get(kSessionPrefix + "/frame", [&parts](const Request& req, Response& res) {
    Answer(res, [&] {
      const std::shared_ptr<Session> session = parts.sessions.Find(req.matches[1]);
      // `t` is read here because only this route needs a time. The lambda captures `session` by
      // reference and runs inside SendFrame, while its Drawing is held.
      const double time = NumberParam(req, "t");
      SendFrame(parts, req, res, [&](int width, int height, FrameFormat format, int quality) {
        return session->Frame(time, width, height, format, quality);
      });
    });
  });
  server.Get(kSessionPrefix + "/timeline\\.png", [&parts](const Request& req, Response& res) {
    // TimelinePng throws RequestError 409 when the template's animation cannot be built.
    Answer(res, [&] { res.set_content(parts.sessions.Find(req.matches[1])->TimelinePng(), "image/png"); });
  });
  server.Get(kSessionPrefix + "/keyframes\\.(json|csv)", [&parts](const Request& req, Response& res) {
    Answer(res, [&] {
      const std::shared_ptr<const montage::Animation> animation = parts.sessions.Find(req.matches[1])->ShownAnimation();
      std::ostringstream out;
      // matches[1] is the session id from kIdPattern and matches[2] is the extension group. The
      // pattern admits only json or csv, so the else branch is csv.
      if (req.matches[2] == "json") {
        montage::WriteKeyFramesJson(out, *animation);
        res.set_content(out.str(), "application/json");
      } else {
        montage::WriteKeyFramesCsv(out, *animation);
        res.set_content(out.str(), "text/csv; charset=utf-8");
      }
    });
  });
  server.Get(kSessionPrefix + "/colours\\.json", [&parts](const Request& req, Response& res) {
    Answer(res, [&] {
      // Takes the built animation's inputCount, not settings.inputs. A setting of 0 therefore
      // resolves to the count the template actually uses.
      const int inputs = parts.sessions.Find(req.matches[1])->ShownAnimation()->inputCount;
      SendJson(res, PlaceholderColoursJson(inputs));
    });
  });
}

}  // namespace studio
