// The routes of the studio's API, one file per resource. Each Add...Routes function
// registers its routes on the server; Studio::Impl (studio.cpp) calls them once, before
// the server starts, with the parts of the studio they work on.
//
// Ids are the server's: SID, MID, RID are 32 hex digits (http_guard.h), TID 16.
//
//   catalog_routes.cpp
//     GET    /api/templates                             the catalog: templates and broken plug-ins
//     GET    /api/templates/TID/preview.jpg             a strip of frames the gallery cycles through
//   session_routes.cpp
//     POST   /api/sessions                              a new session for a page
//     GET    /api/sessions/SID                          its state (settings, template, media, renders, limits)
//     PUT    /api/sessions/SID/settings                 template, inputs, seconds, fps, fit, size
//     POST   /api/sessions/SID/leave                    the page is closing: its renders stop
//     GET    /api/sessions/SID/frame?t=T&w=W&h=H[&format=png][&quality=Q]
//     GET    /api/sessions/SID/timeline.png
//     GET    /api/sessions/SID/keyframes.json | keyframes.csv
//     GET    /api/sessions/SID/colours.json             each input's placeholder colour
//   media_routes.cpp
//     POST   /api/sessions/SID/media?name=NAME          an upload (the body is the file)
//     PUT    /api/sessions/SID/media                    {"order": [ids]}: keeps and orders the media
//     DELETE /api/sessions/SID/media/MID
//     GET    /api/sessions/SID/media/MID/thumb.jpg      a drawn thumbnail
//   project_routes.cpp (media, backgrounds and the song named by the uploads' names)
//     GET    /api/sessions/SID/project                  the project as a project file's JSON
//     PUT    /api/sessions/SID/project                  a project file's JSON; refused unless it plans
//     GET    /api/sessions/SID/project/plan             scenes on the video's frames, total, warnings
//     GET    /api/sessions/SID/project/frame?k=K&w=W&h=H[&format=png][&quality=Q]
//     POST   /api/sessions/SID/soundtrack?name=NAME     a song upload: the project's soundtrack
//     GET    /api/sessions/SID/soundtrack/waveform.json its peaks
//     GET    /api/sessions/SID/project.montage.json     the project file, as a download
//     GET    /api/sessions/SID/project.zip              the project file and its uploads (project_zip.h)
//     POST   /api/sessions/SID/project.zip              "Open project": such a zip replaces the page's project
//     POST   /api/sessions/SID/project/renders          {"format": "mp4", "quality": Q}: the whole video
//   render_routes.cpp
//     POST   /api/sessions/SID/renders                  {"format": "mp4", "quality": Q}
//     GET    /api/sessions/SID/renders/RID              progress
//     POST   /api/sessions/SID/renders/RID/cancel
//     GET    /api/sessions/SID/renders/RID/file         the finished video, as a download
//     DELETE /api/sessions/SID/renders/RID
//
// Requests are read with request.h, answered in JSON with json_views.h; the checks of
// settings and renders are in render_settings.h.
#ifndef MONTAGE_STUDIO_ROUTES_ROUTES_H
#define MONTAGE_STUDIO_ROUTES_ROUTES_H

#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "frame_priority.h"
#include "media_store.h"
#include "plugin_shelf.h"
#include "render_queue.h"
#include "session_table.h"
#include "studio.h"
#include "template_previews.h"

namespace studio {

// The parts of the studio the routes work on, owned by Studio::Impl, which outlives
// the server's threads.
struct StudioParts {
  const StudioOptions& options;
  PluginShelf& shelf;
  TemplatePreviews& previews;
  SessionTable& sessions;
  MediaStore& media;
  RenderQueue& renders;
  FramePriority& frames;
  std::filesystem::path scratch;  // a private folder for projects' zips on their way in and out
};

// Path patterns of the routes.
inline const std::string kIdPattern = "([0-9a-f]{32})";
inline const std::string kTemplatePattern = "([0-9a-f]{16})";
inline const std::string kSessionPrefix = "/api/sessions/" + kIdPattern;

// Bodies of uploads refused for their size are read and dropped up to this many times
// the limit for one file, so that the client sees why (the server refuses larger ones
// outright).
inline constexpr std::uint64_t kDrainFactor = 2;

// The state of `session` as its page reads it (SessionJson).
[[nodiscard]] nlohmann::json SessionState(Session& session, const StudioParts& parts);

// Answers a request for a frame the page draws (w, h: 1 to 4096; quality: 1 to 100, 85
// when not asked; format: jpeg, or png for exact pixels) with what `draw` encodes, while
// renders give way (FramePriority). Throws RequestError 400 for a parameter out of range.
void SendFrame(StudioParts& parts, const httplib::Request& req, httplib::Response& res,
               const std::function<std::string(int width, int height, FrameFormat format, int quality)>& draw);

void AddCatalogRoutes(httplib::Server& server, StudioParts& parts);
void AddSessionRoutes(httplib::Server& server, StudioParts& parts);
void AddMediaRoutes(httplib::Server& server, StudioParts& parts);
void AddRenderRoutes(httplib::Server& server, StudioParts& parts);
void AddProjectRoutes(httplib::Server& server, StudioParts& parts);

// Takes the body of `req` as an upload (?name=NAME) checked for `use` (media_store.h).
// Throws RequestError as MediaStore::Begin, Upload::Write and Upload::Finish refuse; a
// body refused for its size is read and dropped up to kDrainFactor times the limit for
// a file, so that the client sees why, and cut off with the connection beyond.
[[nodiscard]] std::shared_ptr<MediaItem> ReceiveUpload(StudioParts& parts, const httplib::Request& req,
                                                       httplib::Response& res, const httplib::ContentReader& reader,
                                                       UploadUse use);

}  // namespace studio

#endif  // MONTAGE_STUDIO_ROUTES_ROUTES_H
