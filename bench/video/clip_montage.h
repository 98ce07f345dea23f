// What a montage of clips asks of its clips, worked out from the animation as the
// renderer and OpenInputMedia (montage/render_video.h) use it, and the same montage as
// an FFmpeg filter graph, for the montage benchmark's floors and its baseline.
//
//   Playbacks           the clip playbacks of a render: which inputs share one, when it
//                       is drawn and the last second of the clip it shows, and the
//                       decoder threads the clip library gives it.
//   FfmpegMontageGraph  an FFmpeg filter graph and the arguments around it that draw the
//                       same montage as a skilled user would: each clip read only for
//                       the seconds it is shown, scaled once to the size it is drawn,
//                       faded with its alpha and overlaid at its keyframed position on a
//                       black frame, the soundtrack faded out at the end.
//
// Threads: plain functions of their arguments.
#ifndef MONTAGE_BENCH_VIDEO_CLIP_MONTAGE_H
#define MONTAGE_BENCH_VIDEO_CLIP_MONTAGE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "montage/animation.h"
#include "montage/clips.h"
#include "montage/render_plan.h"
#include "montage/video_writer.h"
#include "sound_source.h"

// One playback of a clip: the inputs that show the same file from the same effect time
// share it (OpenInputMedia).
struct Playback {
  std::size_t file = 0;   // index into the render's files
  double start = 0;       // effect time its inputs first appear at: clip second 0
  double firstShown = 0;  // effect times of the first and last frame it is drawn in
  double lastShown = 0;
  double end = 0;           // the last keyframe time of its inputs, at most 1
  std::vector<int> inputs;  // the inputs that show it, in index order
  // Threads of its decoder as ClipOptions::decoderThreads = 0 chooses them: two (on two
  // or more cores) when no other clip decodes as it opens, else one.
  int decoderThreads = 1;

  // The last second of the clip it shows, in a render of `seconds`.
  [[nodiscard]] double LastClipSecond(double seconds) const { return (lastShown - start) * seconds; }
};

// The playbacks of a render of `animation` with `files` (input i shows files[i %
// files.size()], every file a clip) over `frames` frames: an input is drawn in a frame
// when it has a pose there with an opacity above 0 and a size; playbacks never drawn are
// left out. Ordered by the frame they are first drawn in.
inline std::vector<Playback> Playbacks(const montage::Animation& animation, std::size_t files, int frames) {
  std::map<std::pair<std::size_t, double>, Playback> found;
  for (int frame = 0; frame < frames; ++frame) {
    const double time = montage::VideoFrameTime(frame, frames);
    for (std::size_t index = 0; index < animation.tracks.size(); ++index) {
      const montage::Track& track = animation.tracks[index];
      const std::optional<montage::Pose> pose = track.PoseAt(time);
      if (!pose || !(pose->opacity > 0) || pose->scale == 0) continue;
      const std::size_t file = index % files;
      const auto [it, added] = found.try_emplace({file, track.Start()});
      Playback& playback = it->second;
      if (added) {
        playback.file = file;
        playback.start = track.Start();
        playback.firstShown = time;
      }
      playback.lastShown = time;
      playback.end = std::max(playback.end, std::min(track.End(), 1.0));
      if (std::find(playback.inputs.begin(), playback.inputs.end(), static_cast<int>(index)) == playback.inputs.end()) {
        playback.inputs.push_back(static_cast<int>(index));
      }
    }
  }
  std::vector<Playback> playbacks;
  for (auto& [key, playback] : found) playbacks.push_back(std::move(playback));
  std::stable_sort(playbacks.begin(), playbacks.end(),
                   [](const Playback& a, const Playback& b) { return a.firstShown < b.firstShown; });
  const int alone = std::min(2, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  for (std::size_t k = 0; k < playbacks.size(); ++k) {
    bool others = false;
    for (std::size_t j = 0; j < k; ++j) others = others || playbacks[j].lastShown >= playbacks[k].firstShown;
    playbacks[k].decoderThreads = others ? 1 : alone;
  }
  return playbacks;
}

// ---- The FFmpeg filter graph ---------------------------------------------------------------

// A number for the graph, exact enough for pixels and frame times.
inline std::string GraphNumber(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.6f", value);
  std::string number = text;
  number.erase(number.find_last_not_of('0') + 1);
  if (number.back() == '.') number.pop_back();
  return number == "-0" ? "0" : number;
}

// `value(k)` of keyframes k of `keys` as an expression of the graph's time t, in seconds
// of a render of `seconds`: linear between keyframes, held before the first and after
// the last.
template <typename Value>
std::string PiecewiseLinear(const std::vector<KeyFrame>& keys, double seconds, Value value) {
  bool constant = true;
  for (const KeyFrame& key : keys) constant = constant && value(key) == value(keys.front());
  if (constant) return GraphNumber(value(keys.front()));
  std::string expression = GraphNumber(value(keys.back()));
  for (std::size_t k = keys.size() - 1; k-- > 0;) {
    const KeyFrame& a = keys[k];
    const KeyFrame& b = keys[k + 1];
    const double from = a.Time * seconds;
    const double to = b.Time * seconds;
    const std::string segment = to > from ? GraphNumber(value(a)) + "+(" + GraphNumber(value(b) - value(a)) + ")*(t-" +
                                                GraphNumber(from) + ")/" + GraphNumber(to - from)
                                          : GraphNumber(value(b));
    expression = "if(lt(t\\," + GraphNumber(to) + ")\\," + segment + "\\," + expression + ")";
  }
  return "if(lt(t\\," + GraphNumber(keys.front().Time * seconds) + ")\\," + GraphNumber(value(keys.front())) + "\\," +
         expression + ")";
}

// The fades of one input: its opacity rises from 0 to `level` over [inFrom, inTo],
// stays there and falls to 0 over [outFrom, outTo] (seconds; an empty range: no fade).
struct Fades {
  double level = 1;
  double inFrom = 0, inTo = 0, outFrom = 0, outTo = 0;
};

// The fades of input `index` from its keyframes; throws for an opacity the graph cannot
// draw with one fade in and one fade out (a level that changes between them).
inline Fades FadesOf(const std::vector<KeyFrame>& keys, int index, double seconds) {
  auto opacity = [](const KeyFrame& key) { return std::clamp(key.Opacity, 0.0, 1.0); };
  Fades fades;
  fades.level = 0;
  for (const KeyFrame& key : keys) fades.level = std::max(fades.level, opacity(key));
  std::size_t first = 0;
  while (opacity(keys[first]) != fades.level) ++first;
  std::size_t last = keys.size() - 1;
  while (opacity(keys[last]) != fades.level) --last;
  bool drawable = first <= 1 && last + 2 >= keys.size();
  for (std::size_t k = first; k <= last; ++k) drawable = drawable && opacity(keys[k]) == fades.level;
  if (first == 1) drawable = drawable && opacity(keys[0]) == 0;
  if (last + 2 == keys.size()) drawable = drawable && opacity(keys.back()) == 0;
  if (!drawable) {
    throw std::runtime_error("input " + std::to_string(index) +
                             ": its opacity is not one fade in and one fade out; the FFmpeg graph cannot draw it");
  }
  if (first == 1) {
    fades.inFrom = keys[0].Time * seconds;
    fades.inTo = keys[1].Time * seconds;
  }
  if (last + 2 == keys.size()) {
    fades.outFrom = keys[last].Time * seconds;
    fades.outTo = keys.back().Time * seconds;
  }
  return fades;
}

struct FfmpegMontage {
  std::string graph;                   // for -filter_complex_script
  std::vector<std::string> arguments;  // after the program's name; "GRAPH" where the script's path goes
};

// The montage of `plan` (an MP4 of the host's encoder settings), drawn from `animation`
// with the clips `files` on a black frame, into `output`. `videoOptions` are the ffmpeg
// options of the host's encoder and muxer ("-c:v", "libx264", "-preset", ...); the
// keyframe interval, the encoder's threads and the colour tags are added here. Throws for an animation the graph cannot
// draw: a Scale that changes over time (each clip is scaled once), a rotation, a mirrored or empty input, or an opacity
// other than one fade in and one fade out.
inline FfmpegMontage FfmpegMontageGraph(const montage::Animation& animation,
                                        const std::vector<std::filesystem::path>& files,
                                        const montage::RenderPlan& plan, const std::vector<std::string>& videoOptions,
                                        const std::filesystem::path& output) {
  const montage::VideoSettings settings = plan.Video();
  const double seconds = static_cast<double>(settings.frameCount) / settings.fps;
  const double width = settings.width;
  const double height = settings.height;
  FfmpegMontage made;
  std::vector<std::string>& arguments = made.arguments;
  std::string& graph = made.graph;
  const std::vector<Playback> playbacks = Playbacks(animation, files.size(), settings.frameCount);
  // Each playback is an input of its own, read from its start for as long as it is shown.
  std::map<int, std::string> streamOf;  // input index -> the label of its playback's stream
  for (std::size_t p = 0; p < playbacks.size(); ++p) {
    const Playback& playback = playbacks[p];
    arguments.insert(arguments.end(), {"-t", GraphNumber((playback.end - playback.start) * seconds), "-i",
                                       files[playback.file].string()});
    const std::string label = "p" + std::to_string(p);
    graph += "[" + std::to_string(p) + ":v]setpts=PTS-STARTPTS+" + GraphNumber(playback.start * seconds) + "/TB";
    if (playback.inputs.size() == 1) {
      graph += "[" + label + "];\n";
      streamOf[playback.inputs.front()] = label;
      continue;
    }
    graph += ",split=" + std::to_string(playback.inputs.size());
    for (std::size_t k = 0; k < playback.inputs.size(); ++k) {
      const std::string copy = label + "_" + std::to_string(k);
      graph += "[" + copy + "]";
      streamOf[playback.inputs[k]] = copy;
    }
    graph += ";\n";
  }
  graph += "color=c=black:s=" + std::to_string(settings.width) + "x" + std::to_string(settings.height) +
           ":r=" + GraphNumber(settings.fps) + ":d=" + GraphNumber(seconds) + ",format=yuv420p[base0];\n";
  int bases = 0;
  for (const int index : montage::DrawingOrder(animation)) {
    const auto stream = streamOf.find(index);
    if (stream == streamOf.end()) continue;
    const std::vector<KeyFrame>& keys = animation.tracks[static_cast<std::size_t>(index)].KeyFrames();
    const std::string input = "input " + std::to_string(index);
    for (const KeyFrame& key : keys) {
      if (key.Scale != keys.front().Scale) throw std::runtime_error(input + ": its Scale changes over time");
      if (key.Rotation != 0) throw std::runtime_error(input + ": it is rotated");
    }
    if (!(keys.front().Scale > 0)) throw std::runtime_error(input + ": its Scale is not above 0");
    const montage::ClipInfo clip = montage::ReadClipInfo(files[static_cast<std::size_t>(index) % files.size()]);
    // Covering its rectangle as the renderer draws it (Fit::kCover): scaled to the drawn
    // size, cut to the rectangle.
    const double rectangleWidth = width * keys.front().Scale;
    const double rectangleHeight = height * keys.front().Scale;
    const double k = std::max(rectangleWidth / clip.width, rectangleHeight / clip.height);
    auto pixels = [](double length) { return static_cast<int>(std::ceil(length - 1e-6)); };
    const int drawnWidth = pixels(clip.width * k);
    const int drawnHeight = pixels(clip.height * k);
    const int shownWidth = std::min(drawnWidth, pixels(rectangleWidth));
    const int shownHeight = std::min(drawnHeight, pixels(rectangleHeight));
    const std::string drawn = "[d" + std::to_string(index) + "]";
    graph += "[" + stream->second + "]scale=" + std::to_string(drawnWidth) + ":" + std::to_string(drawnHeight) +
             ":flags=bilinear";
    if (shownWidth < drawnWidth || shownHeight < drawnHeight) {
      graph += ",crop=" + std::to_string(shownWidth) + ":" + std::to_string(shownHeight);
    }
    // After its last frame a clip holds it.
    const Playback& playback = *std::find_if(playbacks.begin(), playbacks.end(), [&](const Playback& p) {
      return std::find(p.inputs.begin(), p.inputs.end(), index) != p.inputs.end();
    });
    const double held = (playback.end - playback.start) * seconds - clip.seconds;
    if (held > 0) graph += ",tpad=stop_mode=clone:stop_duration=" + GraphNumber(held);
    const Fades fades = FadesOf(keys, index, seconds);
    if (fades.inTo > fades.inFrom || fades.outTo > fades.outFrom || fades.level < 1) graph += ",format=yuva420p";
    if (fades.inTo > fades.inFrom) {
      graph +=
          ",fade=t=in:st=" + GraphNumber(fades.inFrom) + ":d=" + GraphNumber(fades.inTo - fades.inFrom) + ":alpha=1";
    }
    if (fades.outTo > fades.outFrom) {
      graph += ",fade=t=out:st=" + GraphNumber(fades.outFrom) + ":d=" + GraphNumber(fades.outTo - fades.outFrom) +
               ":alpha=1";
    }
    if (fades.level < 1) graph += ",colorchannelmixer=aa=" + GraphNumber(fades.level);
    graph += drawn + ";\n";
    // The rectangle's centre is PosX frame widths right of and PosY frame heights above
    // the frame's centre.
    const std::string x = PiecewiseLinear(
        keys, seconds, [&](const KeyFrame& key) { return width / 2 + key.PosX * width - shownWidth / 2.0; });
    const std::string y = PiecewiseLinear(
        keys, seconds, [&](const KeyFrame& key) { return height / 2 - key.PosY * height - shownHeight / 2.0; });
    graph += "[base" + std::to_string(bases) + "]" + drawn + "overlay=x=" + x + ":y=" + y +
             ":eof_action=pass:format=yuv420[base" + std::to_string(bases + 1) + "];\n";
    ++bases;
  }
  graph += "[base" + std::to_string(bases) + "]null[video]";
  std::vector<std::string> outputs = {"-map", "[video]"};
  if (settings.sound.song) {
    const montage::SongPlacement& song = *settings.sound.song;
    arguments.insert(arguments.end(),
                     {"-ss", GraphNumber(song.start), "-t", GraphNumber(seconds), "-i", song.file.string()});
    graph += ";\n[" + std::to_string(playbacks.size()) + ":a]volume=" + GraphNumber(song.volume);
    const double fade = std::min(song.fadeOut, seconds);
    if (fade > 0) graph += ",afade=t=out:st=" + GraphNumber(seconds - fade) + ":d=" + GraphNumber(fade);
    graph += "[sound]";
    // The soundtrack's AAC at the mix's rate and the bit rate the host writes it at.
    outputs.insert(outputs.end(), {"-map", "[sound]", "-c:a", "aac", "-b:a", "128k", "-ar",
                                   std::to_string(montage::detail::kMixRate)});
  }
  arguments.insert(arguments.end(), {"-filter_complex_script", "GRAPH"});
  arguments.insert(arguments.end(), outputs.begin(), outputs.end());
  arguments.insert(arguments.end(), videoOptions.begin(), videoOptions.end());
  arguments.insert(arguments.end(), {"-g", std::to_string(montage::KeyframeInterval(settings.fps)), "-threads",
                                     std::to_string(montage::kEncoderThreads), "-pix_fmt", "yuv420p", "-colorspace",
                                     "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv",
                                     "-t", GraphNumber(seconds), output.string()});
  return made;
}

#endif  // MONTAGE_BENCH_VIDEO_CLIP_MONTAGE_H
