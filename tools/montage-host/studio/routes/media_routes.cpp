// Media: a page's uploads, their order, and their thumbnails.
#include <optional>

#include "http_guard.h"
#include "json_views.h"
#include "request.h"
#include "request_error.h"
#include "routes.h"

namespace studio {

using nlohmann::json;

// Only the first request's body is read here; when `Begin` refuses the upload, its RequestError is
// rethrown after the body is either drained or cut off, so Answer still sends Begin's status and
// message. Otherwise each chunk goes to `Upload::Write`, and the finished item comes from
// `Finish(use)`.
std::shared_ptr<MediaItem> ReceiveUpload(StudioParts& parts, const httplib::Request& req, httplib::Response& res,
                                         const httplib::ContentReader& reader, UploadUse use) {
  // A request without a "name" query parameter is named "upload".
  const std::string name = req.has_param("name") ? req.get_param_value("name") : std::string("upload");
  // A missing or malformed Content-Length throws here, before any upload is begun.
  const std::uint64_t length = DeclaredLength(req, res);
  // The Upload is built inside the try, so `emplace` into an optional is what lets it outlive that
  // block for the reading below.
  std::optional<Upload> upload;
  try {
    upload.emplace(parts.media.Begin(name, length));
  } catch (const RequestError&) {
    // A client sees the answer only once it has sent its body: a body up to twice the
    // limit for a file is read and dropped; a larger one is cut off with the connection.
    if (length <= kDrainFactor * parts.media.Limits().perFile) {
      // Returning true for every chunk reads the whole body and throws it away, so the refusal can
      // be answered on a connection that stays open. With a per-file limit L, any declared length
      // up to kDrainFactor times L takes this path.
      reader([](const char* /*data*/, std::size_t /*size*/) { return true; });
    } else {
      res.set_header("Connection", "close");
    }
    throw;
  }
  // The reader stops as soon as `Write` returns false, or when the body cannot be read in full.
  const bool received = reader([&](const char* data, std::size_t size) { return upload->Write(data, size); });
  if (!received) {
    res.set_header("Connection", "close");
    // An error that the upload recorded itself takes precedence, with its own status. Only a body
    // that simply ended early gets the generic 400.
    if (!upload->Error().empty()) throw RequestError(upload->ErrorStatus(), upload->Error());
    throw RequestError(400, "the upload of " + DisplayName(name) + " was cut short");
  }
  // This is reached only when every chunk was written.
  return upload->Finish(use);
}

void AddMediaRoutes(httplib::Server& server, StudioParts& parts) {
  using httplib::Request;
  using httplib::Response;
  // The item joins the page only after the upload has finished, so a refused or broken upload
  // leaves the page's media as it was.
  server.Post(kSessionPrefix + "/media",
              [&parts](const Request& req, Response& res, const httplib::ContentReader& reader) {
                Answer(res, [&] {
                  const std::shared_ptr<Session> session = parts.sessions.Find(req.matches[1]);
                  std::shared_ptr<MediaItem> item = ReceiveUpload(parts, req, res, reader, UploadUse::kPictureOrClip);
                  session->AddMedia(item);
                  SendJson(res, MediaJson(*item), 201);
                });
              });
  // Every id is checked before `ArrangeMedia` runs, so one bad entry refuses the whole order and
  // changes nothing. The answer is the page's whole state, not only its media.
  server.Put(kSessionPrefix + "/media", [&parts](const Request& req, Response& res) {
    Answer(res, [&] {
      const std::shared_ptr<Session> session = parts.sessions.Find(req.matches[1]);
      const json body = ParseBody(req);
      if (!body.contains("order") || !body.at("order").is_array()) {
        throw RequestError(400, "the body must be {\"order\": [media ids]}");
      }
      std::vector<std::string> ids;
      for (const json& id : body.at("order")) {
        if (!id.is_string() || !IsId(id.get<std::string>())) throw RequestError(400, "media ids are 32 hex digits");
        ids.push_back(id.get<std::string>());
      }
      session->ArrangeMedia(ids);
      SendJson(res, SessionState(*session, parts));
    });
  });
  server.Delete(kSessionPrefix + "/media/" + kIdPattern, [&parts](const Request& req, Response& res) {
    Answer(res, [&] {
      const std::shared_ptr<Session> session = parts.sessions.Find(req.matches[1]);
      // `RemoveMedia` returns false when this page has no media with that id.
      if (!session->RemoveMedia(req.matches[2])) throw RequestError(404, "this page has no such media");
      SendJson(res, SessionState(*session, parts));
    });
  });
  server.Get(kSessionPrefix + "/media/" + kIdPattern + "/thumb\\.jpg", [&parts](const Request& req, Response& res) {
    Answer(res, [&] {
      // A linear search of the page's media for the id in the path.
      for (const auto& item : parts.sessions.Find(req.matches[1])->Media()) {
        // Returning the void `set_content` ends the handler at the first match, so the 404 below
        // is reached only when nothing matched.
        if (item->Id() == req.matches[2]) return res.set_content(item->Thumbnail(), "image/jpeg");
      }
      throw RequestError(404, "this page has no such media");
    });
  });
}

}  // namespace studio
