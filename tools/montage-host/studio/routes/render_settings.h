// What a page may choose for its session and its renders: the limits of each setting,
// written once here and used both to check a request and to tell the page (the session
// JSON's "limits", json_views.h), and the checks of a render's size, frame rate and
// frame count.
//
// Threads: pure functions.
#ifndef MONTAGE_STUDIO_ROUTES_RENDER_SETTINGS_H
#define MONTAGE_STUDIO_ROUTES_RENDER_SETTINGS_H

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "montage/video_writer.h"
#include "plugin_shelf.h"
#include "session.h"

namespace studio {

// Running time of the effect, in seconds.
inline constexpr double kMinSeconds = 0.1;
inline constexpr double kMaxSeconds = 3600;
// Frames per second.
inline constexpr double kMinFps = 1;
inline constexpr double kMaxFps = 120;
// Output sizes a render may ask for (each side; both sides even).
inline constexpr int kMinOutputSide = 16;
inline constexpr int kMaxOutputSide = 4096;
// Input counts: kMinInputs to kMaxSessionInputs, for the API and the page's controls
// alike (one frame of many more inputs takes too long for a page to wait for).
inline constexpr int kMinInputs = 1;
inline constexpr int kMaxSessionInputs = 500;
// Quality of a render, 1 to 100 (the format's default when not given).
inline constexpr int kMinQuality = 1;
inline constexpr int kMaxQuality = 100;

// The largest input count the page's slider offers for a template: room above its
// minimum and default, within its maximum and kMaxSessionInputs.
[[nodiscard]] int PageInputLimit(const montage::TemplateInfo& info);

// `settings` with the changes of a PUT .../settings body applied: "template" (an id of
// `shelf`; a new template resets the input count to its default), "inputs" (null: the
// default), "seconds", "fps", "fit", "loopClips", "width", "height". Throws
// RequestError 400 naming the field and its range, 404 for a template not on the
// shelf, 400 for an odd size or more than montage::kMaxFrames frames.
[[nodiscard]] SessionSettings ChangedSettings(SessionSettings settings, const nlohmann::json& body,
                                              const ShelfState& shelf);

// A render that a POST .../renders body asks for.
struct RenderRequest {
  montage::VideoSettings video;  // format, size, fps, quality and frameCount
  std::string extension;         // the format's own: "mp4", whatever case the page wrote
};

// The format and quality a POST .../renders body asks for ("format": mp4, webm, gif or
// webp; mp4 when not given; "quality": 1 to 100 or null). Throws RequestError 400 for
// another format or quality.
struct AskedRender {
  montage::VideoFormat format = montage::VideoFormat::kMp4;
  std::string extension;  // the format's own: "mp4", whatever case the page wrote
  std::optional<int> quality;
};
[[nodiscard]] AskedRender ReadRenderAsk(const nlohmann::json& body);

// The render of `settings` that `body` asks for ("format": mp4, webm, gif or webp; mp4
// when not given; "quality": 1 to 100 or null), planned by montage::PlanRender. Throws
// RequestError 400 for another format or quality, and with the plan's reason for a
// render it refuses (a GIF's highest frame rate, the frame count, the pixel budget).
[[nodiscard]] RenderRequest CheckedRender(const SessionSettings& settings, const nlohmann::json& body);

}  // namespace studio

#endif  // MONTAGE_STUDIO_ROUTES_RENDER_SETTINGS_H
