// A project's video rendered in segments (montage/video_join.h), possibly on several
// machines at once, and joined into the whole. Each segment's file carries a label in its
// container's metadata: which project (its absolute path, on storage every machine
// sees), a digest of the project and the output settings it was rendered with, which
// segment of how many, and its frames; the join reads the labels back, refuses parts
// that are missing, given twice or of another render, plans the project again to encode
// its sound over the whole, and copies the parts' pictures.
//
// Threads: plain values and functions, as RenderProject.
#ifndef MONTAGE_PROJECT_SEGMENTS_H
#define MONTAGE_PROJECT_SEGMENTS_H

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "montage/project.h"
#include "montage/project_export.h"
#include "montage/project_plan.h"
#include "montage/project_render.h"
#include "montage/video_join.h"

namespace montage {

struct SegmentLabel {
  std::filesystem::path project;  // the project file, absolute
  std::string digest;             // SegmentDigest of the project as rendered
  int index = 0;                  // k, 1..count
  int count = 0;                  // n
  FrameRange frames;              // of the whole video
  int videoFrames = 0;            // frames of the whole video
  // The output the project was rendered at, to plan it the same way for the join.
  int width = 0;
  int height = 0;
  double fps = 0;
  std::optional<int> quality;
};

// The container tag a segment's label is kept in.
inline constexpr std::string_view kSegmentTag = "comment";

// The label as the tag's text (one line of JSON after a fixed prefix), and read back:
// nothing for a text that is no segment label.
MONTAGE_PROJECT_EXPORT std::string SegmentLabelText(const SegmentLabel& label);
MONTAGE_PROJECT_EXPORT std::optional<SegmentLabel> ParseSegmentLabel(std::string_view text);

// A digest (16 hex digits) of `project` with the output `render` plans: two renders with
// the same digest were made from the same scenes, media names, sound and output.
MONTAGE_PROJECT_EXPORT std::string SegmentDigest(Project project, const RenderPlan& render);

// The label of segment `index` of `count` of `plan`, made from `project` read from `file`.
// Throws HostError (kBadValue, field "segment") as SegmentFrames.
MONTAGE_PROJECT_EXPORT SegmentLabel LabelSegment(const Project& project, const std::filesystem::path& file,
                                                 const ProjectPlan& plan, int index, int count);

// Writes the frames of `label`'s segment of `plan` to `file`, without sound, the label in
// its metadata; otherwise as RenderProject (progress counts the segment's frames).
MONTAGE_PROJECT_EXPORT VideoTimings
RenderProjectSegment(const std::filesystem::path& file, const ProjectPlan& plan, const SegmentLabel& label,
                     const std::function<void(const ProjectProgress&)>& progress = {},
                     const std::atomic<bool>* cancel = nullptr, const MediaWarning& warn = {});

// The labels of `parts`, checked to be every segment of one render once, in segment order.
// Throws HostError (kBadValue, naming the file): a part without a label, of another
// project, digest or number of segments than the first, a segment given twice (naming
// both files), a segment missing (naming its number and the project).
MONTAGE_PROJECT_EXPORT std::vector<std::pair<std::filesystem::path, SegmentLabel>> ReadSegments(
    const std::vector<std::filesystem::path>& parts);

// Joins the checked `segments` (ReadSegments) of `plan` into `file` with the plan's
// sound (JoinVideo). Throws HostError (kBadValue) when the plan is no longer the one the
// segments were rendered from (the project changed since: another digest, frame count or
// segment boundaries), naming the project; as JoinVideo otherwise.
MONTAGE_PROJECT_EXPORT void JoinProjectSegments(
    const std::filesystem::path& file, const Project& project, const ProjectPlan& plan,
    const std::vector<std::pair<std::filesystem::path, SegmentLabel>>& segments,
    const std::function<void(const VideoProgress&)>& progress = {}, const std::atomic<bool>* cancel = nullptr);

}  // namespace montage

#endif  // MONTAGE_PROJECT_SEGMENTS_H
