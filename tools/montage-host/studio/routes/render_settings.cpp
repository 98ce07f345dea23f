// The settings a page may choose and the checks of a render.
#include "render_settings.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "http_guard.h"
#include "montage/render_plan.h"
#include "request.h"
#include "request_error.h"

namespace studio {

using nlohmann::json;

// The limit is at least 64, and twice the minimum or default when those are larger. For example,
// minInputs 3 and defaultInputs 40 give max(64, 6, 80) = 80. With maxInputs 50 that becomes 50.
// The result is always clamped to kMinInputs to kMaxSessionInputs.
int PageInputLimit(const montage::TemplateInfo& info) {
  int limit = std::max({64, 2 * info.minInputs, 2 * info.defaultInputs});
  // A maxInputs of zero or less sets no cap.
  if (info.maxInputs > 0) limit = std::min(limit, info.maxInputs);
  return std::clamp(limit, kMinInputs, kMaxSessionInputs);
}

// The settings arrive by value and the changed copy is returned. A throw part way through leaves
// the caller's settings untouched.
SessionSettings ChangedSettings(SessionSettings settings, const json& body, const ShelfState& shelf) {
  if (body.contains("template")) {
    const json& value = body.at("template");
    if (!value.is_string()) throw RequestError(400, "template must be a template id");
    const std::string id = value.get<std::string>();
    // Only well-formed template ids are looked up on the shelf; anything else is treated as not
    // found.
    const TemplateEntry* entry = IsTemplateId(id) ? shelf.Find(id) : nullptr;
    if (entry == nullptr) throw RequestError(404, "no template " + Utf8(id) + " on the plug-in path");
    // Switching to a template of the same library keeps the chosen input count.
    if (entry->info.library != settings.library) {
      settings.library = entry->info.library;
      settings.inputs = 0;  // the new template's default, unless given below
    }
  }
  if (body.contains("inputs")) {
    // Zero stands for the template's default input count.
    settings.inputs = body.at("inputs").is_null() ? 0 : IntegerField(body, "inputs", kMinInputs, kMaxSessionInputs);
  }
  if (body.contains("seconds")) settings.seconds = NumberField(body, "seconds", kMinSeconds, kMaxSeconds);
  if (body.contains("fps")) settings.fps = NumberField(body, "fps", kMinFps, kMaxFps);
  if (body.contains("fit")) {
    const json& fit = body.at("fit");
    // `fit` is compared as JSON, so a non-string value falls through to the 400.
    if (fit == "cover") {
      settings.fit = montage::Fit::kCover;
    } else if (fit == "contain") {
      settings.fit = montage::Fit::kContain;
    } else {
      throw RequestError(400, "fit must be \"cover\" or \"contain\"");
    }
  }
  if (body.contains("loopClips")) {
    if (!body.at("loopClips").is_boolean()) throw RequestError(400, "loopClips must be true or false");
    settings.loopClips = body.at("loopClips").get<bool>();
  }
  if (body.contains("width")) settings.width = IntegerField(body, "width", kMinOutputSide, kMaxOutputSide);
  if (body.contains("height")) settings.height = IntegerField(body, "height", kMinOutputSide, kMaxOutputSide);
  // A session's frames must suit every format it may be rendered in: even sizes, and no
  // more frames than a render may have. The rest is the render plan's, when a render is
  // asked for (CheckedRender).
  if (montage::NeedsEvenSize(montage::VideoFormat::kMp4) && (settings.width % 2 != 0 || settings.height % 2 != 0)) {
    throw RequestError(400, "the output size must be even (MP4 and WebM need it), not " +
                                std::to_string(settings.width) + "x" + std::to_string(settings.height));
  }
  // `fps` and `seconds` are checked together, after either may have changed. Each alone can be in
  // range while their product is not, for example 120 fps for 3600 s.
  if (montage::VideoFrameCount(settings.fps, settings.seconds) > montage::kMaxFrames) {
    throw RequestError(400, "fps times seconds gives more than " + std::to_string(montage::kMaxFrames) + " frames");
  }
  return settings;
}

AskedRender ReadRenderAsk(const json& body) {
  AskedRender asked;
  // When "format" is absent, MP4 is assumed.
  const std::string name = body.value("format", "mp4");
  // The format is found from a file name built as "video." plus the asked name.
  const std::optional<montage::VideoFormat> format = montage::VideoFormatFor("video." + name);
  // A dot is refused because a name such as "x.mp4" would otherwise match by its last extension.
  if (!format || name.find('.') != std::string::npos) {
    throw RequestError(400, "format must be mp4, webm, gif or webp, not '" + Utf8(name) + "'");
  }
  asked.format = *format;
  // The format's extension without its leading dot: ".mp4" gives "mp4".
  asked.extension = std::string(montage::VideoFormatExtension(*format).substr(1));
  // An absent or null quality leaves the format's default in force.
  if (body.contains("quality") && !body.at("quality").is_null()) {
    asked.quality = IntegerField(body, "quality", kMinQuality, kMaxQuality);
  }
  return asked;
}

// A montage render request is built from the session's size, fps and seconds plus the asked format
// and quality, and `PlanRender` checks it.
RenderRequest CheckedRender(const SessionSettings& settings, const json& body) {
  RenderRequest render;
  const AskedRender asked = ReadRenderAsk(body);
  render.extension = asked.extension;
  montage::RenderRequest request;
  request.format = asked.format;
  request.width = settings.width;
  request.height = settings.height;
  request.fps = settings.fps;
  request.seconds = settings.seconds;
  // An odd size is refused instead of being adjusted.
  request.oddSize = montage::OddSize::kRefuse;
  request.quality = asked.quality;
  try {
    render.video = montage::PlanRender(request).Video();
  } catch (const montage::HostError& refused) {
    // The plan names the field; the page's settings are its own.
    throw RequestError(400, refused.what());
  }
  return render;
}

}  // namespace studio
