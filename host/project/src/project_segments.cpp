// Segments of a project's video: labelled when rendered, checked and joined.
#include "montage/project_segments.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

#include "project_write.h"

namespace montage {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Before the label's JSON, so that another program's comment is not taken for one.
constexpr std::string_view kLabelPrefix = "montage segment ";

// Throws a kBadValue HostError; the file is optional, so a refusal that concerns no single file
// passes none.
[[noreturn]] void Refuse(const std::string& message, const fs::path& file = {}) {
  throw HostError(ErrorKind::kBadValue, message, {.file = file});
}

// Builds the wording every refusal here shares, such as "segment 2 of 5 of /work/trip.json".
std::string Describe(const SegmentLabel& label) {
  return "segment " + std::to_string(label.index) + " of " + std::to_string(label.count) + " of " +
         label.project.string();
}

}  // namespace

// The label is the prefix followed by compact JSON, and ParseSegmentLabel reads it back. Quality
// is written only when the plan has one, so a label without it parses back with no quality.
std::string SegmentLabelText(const SegmentLabel& label) {
  json text = {{"project", label.project.string()},
               {"digest", label.digest},
               {"segment", label.index},
               {"of", label.count},
               {"first", label.frames.first},
               {"end", label.frames.end},
               {"frames", label.videoFrames},
               {"width", label.width},
               {"height", label.height},
               {"fps", label.fps}};
  if (label.quality) text["quality"] = *label.quality;
  return std::string(kLabelPrefix) + text.dump();
}

// Returns nothing when the prefix is absent or the text is not a JSON object (parsing is asked not
// to throw). It also returns nothing when any required key is missing or has the wrong type, which
// json::exception catches. Keys it does not know are ignored.
std::optional<SegmentLabel> ParseSegmentLabel(std::string_view text) {
  if (!text.starts_with(kLabelPrefix)) return std::nullopt;
  const json value = json::parse(text.substr(kLabelPrefix.size()), nullptr, false);
  if (!value.is_object()) return std::nullopt;
  try {
    SegmentLabel label;
    label.project = value.at("project").get<std::string>();
    label.digest = value.at("digest").get<std::string>();
    label.index = value.at("segment").get<int>();
    label.count = value.at("of").get<int>();
    label.frames = {value.at("first").get<int>(), value.at("end").get<int>()};
    label.videoFrames = value.at("frames").get<int>();
    label.width = value.at("width").get<int>();
    label.height = value.at("height").get<int>();
    label.fps = value.at("fps").get<double>();
    if (value.contains("quality")) label.quality = value.at("quality").get<int>();
    return label;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// The project is taken by value so that its output can be overwritten with the plan's actual size,
// rate and quality before hashing. The digest therefore tracks what the render writes. The result
// is always 16 lowercase hex digits, zero-padded.
std::string SegmentDigest(Project project, const RenderPlan& render) {
  project.output = ProjectOutput{render.width, render.height, render.fps, render.quality};
  // FNV-1a, 64 bits: a check against mixing up renders, not against forgery.
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const unsigned char c : ProjectText(project)) hash = (hash ^ c) * 0x100000001b3u;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// The project path is made absolute and normalised so that labels of one project, made from
// different working folders, compare equal in ReadSegments.
SegmentLabel LabelSegment(const Project& project, const fs::path& file, const ProjectPlan& plan, int index, int count) {
  if (plan.render.format != VideoFormat::kMp4 && plan.render.format != VideoFormat::kWebM) {
    throw HostError(ErrorKind::kBadValue, "segments are written as MP4 or WebM, which have keyframes to cut at",
                    {.field = "segment"});
  }
  SegmentLabel label;
  label.project = fs::absolute(file).lexically_normal();
  label.digest = SegmentDigest(project, plan.render);
  label.index = index;
  label.count = count;
  // The segment's frame range comes from the whole render's frame count and rate, so
  // JoinProjectSegments can recompute it and detect a changed plan.
  label.frames = SegmentFrames(plan.render.frameCount, plan.render.fps, index, count);
  label.videoFrames = plan.render.frameCount;
  label.width = plan.render.width;
  label.height = plan.render.height;
  label.fps = plan.render.fps;
  label.quality = plan.render.quality;
  return label;
}

// The segment is written without sound, and its frame count is its own range. Its label goes into
// the container tag that ReadSegments looks for, and no beforeFrame callback is passed.
VideoTimings RenderProjectSegment(const fs::path& file, const ProjectPlan& plan, const SegmentLabel& label,
                                  const std::function<void(const ProjectProgress&)>& progress,
                                  const std::atomic<bool>* cancel, const MediaWarning& warn) {
  VideoSettings settings = plan.render.Video();
  settings.sound = {};
  settings.frameCount = label.frames.Count();
  settings.tags = {{std::string(kSegmentTag), SegmentLabelText(label)}};
  return WriteProjectFrames(file, plan, settings, label.frames.first, progress, cancel, {}, warn);
}

// Parts may be given in any order. The first part read sets the project, digest and count that
// every other part must match.
std::vector<std::pair<fs::path, SegmentLabel>> ReadSegments(const std::vector<fs::path>& parts) {
  if (parts.empty()) Refuse("no segments to join");
  std::map<int, std::pair<fs::path, SegmentLabel>> found;
  std::optional<std::pair<fs::path, SegmentLabel>> first;
  for (const fs::path& part : parts) {
    const std::map<std::string, std::string> tags = ReadVideoTags(part);
    const auto tag = tags.find(std::string(kSegmentTag));
    const std::optional<SegmentLabel> label = tag == tags.end() ? std::nullopt : ParseSegmentLabel(tag->second);
    if (!label) Refuse(part.string() + " is not a segment of a project render: it carries no segment label", part);
    if (!first) first = {part, *label};
    const SegmentLabel& one = first->second;
    if (label->project != one.project || label->digest != one.digest || label->count != one.count) {
      Refuse(part.string() + " is " + Describe(*label) + " (digest " + label->digest + "), not of the render " +
                 first->first.string() + " belongs to (" + Describe(one) + ", digest " + one.digest + ")",
             part);
    }
    // A second part with the same index is refused rather than overwriting the first.
    const auto [at, inserted] = found.try_emplace(label->index, part, *label);
    if (!inserted) {
      Refuse(part.string() + " and " + at->second.first.string() + " are both " + Describe(*label), part);
    }
  }
  // Indices run from 1 to count. For example, with a count of 3 and parts labelled 3, 1, 2, the
  // result is ordered 1, 2, 3; without part 2 the refusal reads "segment 2 of 3 of … is missing".
  const SegmentLabel& one = first->second;
  std::vector<std::pair<fs::path, SegmentLabel>> ordered;
  for (int k = 1; k <= one.count; ++k) {
    const auto at = found.find(k);
    if (at == found.end()) {
      SegmentLabel missing = one;
      missing.index = k;
      Refuse(Describe(missing) + " is missing", one.project);
    }
    ordered.push_back(at->second);
  }
  return ordered;
}

// Checks that the project as it is now still matches the first segment's label. The digest and
// total frame count must agree, and each label's frame range must equal what SegmentFrames gives
// for the current plan. Any difference gets the same "render them again" refusal, and only then
// are the parts joined with the whole render's settings.
void JoinProjectSegments(const fs::path& file, const Project& project, const ProjectPlan& plan,
                         const std::vector<std::pair<fs::path, SegmentLabel>>& segments,
                         const std::function<void(const VideoProgress&)>& progress, const std::atomic<bool>* cancel) {
  if (segments.empty()) Refuse("no segments to join");
  const SegmentLabel& one = segments.front().second;
  const std::string changed = one.project.string() + " changed since its segments were rendered (" +
                              segments.front().first.string() + "): render them again";
  if (SegmentDigest(project, plan.render) != one.digest || plan.render.frameCount != one.videoFrames) {
    Refuse(changed, one.project);
  }
  std::vector<VideoPart> parts;
  for (const auto& [part, label] : segments) {
    if (label.frames != SegmentFrames(plan.render.frameCount, plan.render.fps, label.index, label.count)) {
      Refuse(changed, one.project);
    }
    parts.push_back(VideoPart{part, label.frames.Count()});
  }
  JoinVideo(file, parts, plan.render.Video(), progress, cancel);
}

}  // namespace montage
