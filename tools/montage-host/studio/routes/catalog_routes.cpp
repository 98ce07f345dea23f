// The catalog: the templates on the plug-in path, the broken plug-ins, and the gallery's
// previews.
#include "json_views.h"
#include "request.h"
#include "routes.h"

namespace studio {

void AddCatalogRoutes(httplib::Server& server, StudioParts& parts) {
  using httplib::Request;
  using httplib::Response;
  server.Get("/api/templates", [&parts](const Request&, Response& res) {
    Answer(res, [&] { SendJson(res, CatalogJson(*parts.shelf.State(), parts.shelf.Directories())); });
  });
  server.Get("/api/templates/" + kTemplatePattern + "/preview\\.jpg", [&parts](const Request& req, Response& res) {
    Answer(res, [&] { res.set_content(parts.previews.Strip(req.matches[1]), "image/jpeg"); });
  });
}

}  // namespace studio
