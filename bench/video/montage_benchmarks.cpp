// A montage end to end: 16 clips of 1080p H.264 (10 s of FFmpeg's test pictures each)
// and a soundtrack into a 20-second 1280x720 30 fps MP4 of the 16-input Brisolen, as
// `montage-host render` makes it: clips decoded forward and scaled as they are drawn,
// frames drawn, converted and encoded, the sound resampled and muxed. It reports frames
// per second end to end, the share of decoding, drawing, converting and encoding, and
// the peak memory of the same render with 16 clips and with 64 (one process each).
// Goals: 30 frames per second or more; peak memory the same for 16 and 64 clips.
//
// Beside the render, in the same run, what it cannot do with less (its floors):
//   decoding exactly the clip frames the montage shows, at the clips' own size, with the
//   tree's clip decoder and the decoder threads the clip library gives each playback,
//   one after another;
//   the montage's finished frames, drawn and converted beforehand, fed to the same MP4
//   encoder and muxer with the same sound (encoder_alone.h);
// and what a skilled user would write instead: the ffmpeg program with a filter graph
// made from the same keyframes (clip_montage.h), the graph kept for reading beside this
// program as montage_ffmpeg_graph.txt (SixteenClipsFfmpegGraph: once alone, for its peak
// memory and file). SixteenClipsSideBySide runs the two floors, the render, the two
// floors again (a round's floors are the mean of the runs before and after its render,
// so that the machine's speed drifting during the round cancels), the two floors at
// once on two threads (what the cores' sharing costs) and the graph one right after
// another, kRounds times; the summary at the end shows every round and each ratio's
// median over them. Goals: the render's processor time at most 1.2 times
// the two floors' together, at least 1.85 cores busy over the render, and the render
// faster than the filter graph, on the clock and in processor time.
//
// PeakMemoryOfInputs: the peak memory of a render of Brisolen (1280x720, 10 s at 10
// frames per second) whose 16, 100 or 1000 inputs show 10950x10950 PNGs (a file of a few
// hundred kilobytes that would take 480 MB decoded whole), a file of its own for each
// of the first kPictureFiles inputs and those files again for the others (decoding
// such a PNG takes seconds, so a thousand of them would take the better part of an
// hour), or all show one 1080p clip; beside it the same render of placeholder
// cards, which is what the process costs without media. Goal: the pictures' and the
// clip's peaks stay within the cards' peak plus the pictures' budget
// (PictureBudgetFor) and do not grow with the number of inputs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "../median.h"
#include "../processor_time.h"
#include "bench_files.h"
#include "built_plugins.h"
#include "clip_decoder.h"
#include "clip_montage.h"
#include "encoder_alone.h"
#include "montage/clips.h"
#include "montage/pictures.h"
#include "montage/render_video.h"
#include "video_profile.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr double kFps = 30;
constexpr double kSeconds = 20;
constexpr int kDistinctClips = 4;

const fs::path& Folder() { return BenchFolder(); }

// `count` clip files: a few distinct 1080p clips (test pictures in different hues),
// copied under as many names as asked, so that every input has a file of its own.
std::vector<fs::path> Clips(int count) {
  std::vector<fs::path> files;
  for (int k = 0; k < count; ++k) {
    const fs::path file = Folder() / ("clip" + std::to_string(k) + ".mp4");
    if (!fs::exists(file)) {
      if (k < kDistinctClips) {
        RunFfmpeg("-f lavfi -i testsrc2=s=1920x1080:r=30:d=10 -vf hue=h=" + std::to_string(k * 90) +
                  " -c:v libx264 -preset veryfast -pix_fmt yuv420p '" + file.string() + "'");
      } else {
        fs::copy_file(Folder() / ("clip" + std::to_string(k % kDistinctClips) + ".mp4"), file);
      }
    }
    files.push_back(file);
  }
  return files;
}

fs::path Soundtrack() {
  const fs::path file = Folder() / "music.m4a";
  if (!fs::exists(file)) RunFfmpeg("-f lavfi -i sine=frequency=330:duration=25 -c:a aac '" + file.string() + "'");
  return file;
}

montage::Animation Brisolen(int inputs) {
  for (const BuiltPlugin& plugin : kBuiltPlugins) {
    if (plugin.name == "Brisolen") return montage::BuildAnimation(montage::Plugin::Load(plugin.path), inputs);
  }
  throw std::runtime_error("the Brisolen plug-in is not built");
}

// Media that times the Frame and Prepare calls of the media it wraps: taking a clip's
// frame (decoding it when its reader has not read it ahead yet) and converting it, apart
// from the drawing, in thread seconds (Prepare runs on the renderer's helper threads,
// several at once).
class Timed final : public montage::InputMedia {
 public:
  Timed(std::shared_ptr<montage::InputMedia> media, std::atomic<double>& seconds)
      : media_(std::move(media)), seconds_(seconds) {}
  [[nodiscard]] int Width() const override { return media_->Width(); }
  [[nodiscard]] int Height() const override { return media_->Height(); }
  const montage::Image& Frame(double seconds, int width, int height,
                              std::optional<montage::PixelRect> copied = std::nullopt) override {
    const auto start = std::chrono::steady_clock::now();
    const montage::Image& frame = media_->Frame(seconds, width, height, copied);
    Add(start);
    return frame;
  }
  void Prepare(double seconds, int width, int height,
               std::optional<montage::PixelRect> copied = std::nullopt) override {
    const auto start = std::chrono::steady_clock::now();
    media_->Prepare(seconds, width, height, copied);
    Add(start);
  }
  void PrepareInto(double seconds, int width, int height, montage::PixelRect copied, montage::Image& frame) override {
    const auto start = std::chrono::steady_clock::now();
    media_->PrepareInto(seconds, width, height, copied, frame);
    Add(start);
  }
  bool FrameInto(double seconds, int width, int height, montage::PixelRect copied, montage::Image& frame) override {
    const auto start = std::chrono::steady_clock::now();
    const bool written = media_->FrameInto(seconds, width, height, copied, frame);
    Add(start);
    return written;
  }
  [[nodiscard]] bool Prepares() const override { return media_->Prepares(); }
  void ShownUntil(double seconds) override { media_->ShownUntil(seconds); }
  void Suspend() override { media_->Suspend(); }

 private:
  void Add(std::chrono::steady_clock::time_point start) {
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double seen = seconds_.load();
    while (!seconds_.compare_exchange_weak(seen, seen + spent)) {
    }
  }

  std::shared_ptr<montage::InputMedia> media_;
  std::atomic<double>& seconds_;
};

struct Render {
  double seconds = 0;
  double processorSeconds = 0;
  double prepareSeconds = 0;
  std::int64_t pageFaults = 0;  // minor faults of the process during the render
  montage::VideoTimings timings;
};

// The plan of the montage: a 20 s 1280x720 30 fps MP4 with the soundtrack.
montage::RenderPlan MontagePlan() {
  montage::RenderRequest request;
  request.format = montage::VideoFormat::kMp4;
  request.width = kWidth;
  request.height = kHeight;
  request.fps = kFps;
  request.seconds = kSeconds;
  request.audio = Soundtrack();
  return montage::PlanRender(request);
}

Render RenderMontage(int clips, const fs::path& out) {
  montage::Animation animation = Brisolen(clips);
  Render result;
  std::atomic<double> prepareSeconds = 0;
  std::vector<std::shared_ptr<montage::InputMedia>> media;
  for (std::shared_ptr<montage::InputMedia>& clip :
       montage::OpenInputMedia(animation, Clips(clips), {}, kWidth, kHeight)) {
    media.push_back(std::make_shared<Timed>(std::move(clip), prepareSeconds));
  }
  montage::Renderer renderer(std::move(animation), std::move(media), montage::RenderSettings{kSeconds});
  const montage::RenderPlan plan = MontagePlan();
  const Span span;
  const std::int64_t faultsBefore = MinorFaults();
  result.timings = montage::RenderVideo(out, renderer, plan.Video());
  result.seconds = span.Seconds();
  result.processorSeconds = span.Processor();
  result.pageFaults = MinorFaults() - faultsBefore;
  result.prepareSeconds = prepareSeconds;
  return result;
}

// What a run cost.
struct Cost {
  double seconds = 0;           // on the clock
  double processorSeconds = 0;  // every thread of the process (or of the child) included
};

// The mean of two runs' costs.
Cost Mean(const Cost& a, const Cost& b) {
  return {(a.seconds + b.seconds) / 2, (a.processorSeconds + b.processorSeconds) / 2};
}

// One round of SixteenClipsSideBySide: the render, its floors and the filter graph, run
// one right after another so that they meet the same machine.
struct Round {
  Cost render;
  Cost decodeFloor;  // the mean of the runs before and after the render
  Cost encodeFloor;
  double floorsBefore = 0;  // processor seconds of both floors before the render, and after
  double floorsAfter = 0;
  std::optional<Cost> ffmpeg;  // none when ffmpeg failed
  Cost floorsTogether;         // the two floors at once, on two threads
  double stolen = 0;           // share of the processors' time the hypervisor took meanwhile

  [[nodiscard]] double OverFloors() const {
    return render.processorSeconds / (decodeFloor.processorSeconds + encodeFloor.processorSeconds);
  }
  // What running the floors at once costs over running them apart: how much the two
  // cores' work slows each other on this machine.
  [[nodiscard]] double Together() const {
    return floorsTogether.processorSeconds / (decodeFloor.processorSeconds + encodeFloor.processorSeconds);
  }
  [[nodiscard]] double Cores() const { return render.processorSeconds / render.seconds; }
};
std::vector<Round>& Rounds() {
  static std::vector<Round> rounds;
  return rounds;
}

// Rounds of SixteenClipsSideBySide: one run's processor time moved by up to a tenth from
// run to run on the machine the goals were measured on (18.7 to 23.2 s for the same
// render, minutes apart), enough to flip a verdict; the summary takes each ratio's
// median over the rounds. Single rounds' ratio to the floors still ranged over 0.14 in
// one run of three (1.13 to 1.27), so that the median of three moved by as much as
// the margin to the goal: five rounds.
constexpr int kRounds = 5;

void SetCostCounters(benchmark::State& state, const Cost& cost) {
  state.counters["processor_s"] = cost.processorSeconds;
  state.counters["cores"] = cost.processorSeconds / cost.seconds;
}

void BM_SixteenClipsWithSoundInto720p(benchmark::State& state) {
  (void)Clips(16);
  (void)Soundtrack();
  const int frames = montage::VideoFrameCount(kFps, kSeconds);
  Render last;
  for (auto _ : state) {
    last = RenderMontage(16, Folder() / "montage.mp4");
    state.SetIterationTime(last.seconds);
  }
  state.counters["frames_per_second"] = frames / last.seconds;
  // Clips decode ahead on threads of their own and are taken and converted on the
  // renderer's helper threads and in its drawing calls: prepare_s is the thread seconds
  // of the latter (converting, and waiting for a frame not yet read), frames_s the
  // drawing thread's time in its calls (drawing, and waiting for the helpers); cores is
  // the processor time over the wall.
  state.counters["prepare_s"] = last.prepareSeconds;
  state.counters["frames_s"] = last.timings.drawSeconds;
  SetCostCounters(state, Cost{last.seconds, last.processorSeconds});
  state.counters["convert_s"] = last.timings.convertSeconds;
  state.counters["encode_s"] = last.timings.encodeSeconds;
  state.counters["page_faults"] = static_cast<double>(last.pageFaults);
}
BENCHMARK(BM_SixteenClipsWithSoundInto720p)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// The peak resident memory of the render with `clips` clips, in a process of its own so
// that neither run inherits the other's heap.
double PeakMegabytes(int clips) {
  (void)Clips(clips);
  (void)Soundtrack();
  return ChildPeakMegabytes([&] { RenderMontage(clips, Folder() / ("peak" + std::to_string(clips) + ".mp4")); });
}

void BM_PeakMemory16And64Clips(benchmark::State& state) {
  double sixteen = 0;
  double sixtyFour = 0;
  for (auto _ : state) {
    sixteen = PeakMegabytes(16);
    sixtyFour = PeakMegabytes(64);
  }
  state.counters["peak_MiB_16_clips"] = sixteen;
  state.counters["peak_MiB_64_clips"] = sixtyFour;
  state.counters["ratio_64_to_16"] = sixtyFour / sixteen;
}
BENCHMARK(BM_PeakMemory16And64Clips)->Unit(benchmark::kSecond)->Iterations(1);

// Picture files at most of PeakMemoryOfInputs.
constexpr int kPictureFiles = 100;

// `count` names of one 10950x10950 PNG (hard links), so that every input has a file of
// its own to decode.
std::vector<fs::path> HugePictures(int count) {
  const fs::path original = Folder() / "huge.png";
  if (!fs::exists(original)) {
    RunFfmpeg("-f lavfi -i color=c=0x3070b0:s=10950x10950 -frames:v 1 '" + original.string() + "'");
  }
  std::vector<fs::path> files;
  for (int k = 0; k < count; ++k) {
    const fs::path file = Folder() / ("huge" + std::to_string(k) + ".png");
    if (!fs::exists(file)) fs::create_hard_link(original, file);
    files.push_back(file);
  }
  return files;
}

// The peak memory of a 10 s render of Brisolen with `inputs` inputs showing `files`
// (none: placeholder cards), in MiB.
double PeakOfInputs(int inputs, const std::vector<fs::path>& files) {
  return ChildPeakMegabytes([&] {
    montage::Animation animation = Brisolen(inputs);
    std::vector<std::shared_ptr<montage::InputMedia>> media =
        montage::OpenInputMedia(animation, files, {}, kWidth, kHeight);
    montage::Renderer renderer(std::move(animation), std::move(media), montage::RenderSettings{10.0});
    montage::RenderRequest request;
    request.format = montage::VideoFormat::kMp4;
    request.width = kWidth;
    request.height = kHeight;
    request.fps = 10;
    request.seconds = 10;
    montage::RenderVideo(Folder() / "inputs.mp4", renderer, montage::PlanRender(request).Video());
  });
}

void BM_PeakMemoryOfInputs(benchmark::State& state) {
  const int inputs = static_cast<int>(state.range(0));
  const std::vector<fs::path> pictures = HugePictures(std::min(inputs, kPictureFiles));
  const std::vector<fs::path> clip = Clips(1);
  double cards = 0;
  double picturesPeak = 0;
  double clipPeak = 0;
  for (auto _ : state) {
    cards = PeakOfInputs(inputs, {});
    picturesPeak = PeakOfInputs(inputs, pictures);
    clipPeak = PeakOfInputs(inputs, clip);
  }
  const double budget = static_cast<double>(montage::PictureBudgetFor(kWidth, kHeight)) / (1 << 20);
  state.counters["cards_peak_MiB"] = cards;
  state.counters["pictures_peak_MiB"] = picturesPeak;
  state.counters["clip_peak_MiB"] = clipPeak;
  state.counters["picture_budget_MiB"] = budget;
  state.counters["pictures_within_bound"] = picturesPeak <= cards + budget ? 1 : 0;
}
BENCHMARK(BM_PeakMemoryOfInputs)->Arg(16)->Arg(100)->Arg(1000)->Unit(benchmark::kSecond)->Iterations(1);

// ---- The floors and the filter graph -------------------------------------------------------

// Decodes, playback after playback, every frame of each clip from its start to the last
// one the montage shows of it (a playback shows its clip from second 0 on, so no frame
// before that can be left out), with the decoder threads the render gives it. Gives the
// cost and the frames decoded.
std::pair<Cost, int> DecodeFloor(const std::vector<fs::path>& files, const std::vector<Playback>& playbacks) {
  const montage::detail::FramePtr frame = montage::detail::NewFrame();
  int decoded = 0;
  const Span span;
  for (const Playback& playback : playbacks) {
    montage::clips::ClipDecoder decoder(files[playback.file], playback.decoderThreads);
    const double frameSeconds = decoder.FramesPerSecond() > 0 ? 1 / decoder.FramesPerSecond() : 0;
    const double last = playback.LastClipSecond(kSeconds);
    while (const std::optional<double> time = decoder.Next(frame.get())) {
      ++decoded;
      if (frameSeconds > 0 && *time + frameSeconds > last + 1e-9) break;  // the next one is never shown
    }
  }
  return {Cost{span.Seconds(), span.Processor()}, decoded};
}

// The options of the host's MP4 encoder and muxer as ffmpeg takes them.
std::vector<std::string> HostMp4Options(const montage::VideoSettings& settings) {
  const montage::detail::VideoProfile& profile = montage::detail::ProfileOf(montage::VideoFormat::kMp4);
  std::vector<std::string> options = {"-c:v", profile.encoder};
  for (const montage::detail::Option& option : profile.encoderOptions) {
    if (option.key != nullptr) options.insert(options.end(), {std::string("-") + option.key, option.value});
  }
  if (profile.quality.option != nullptr) {
    const double quality = profile.quality.At(settings.quality.value_or(profile.defaultQuality));
    options.insert(options.end(), {std::string("-") + profile.quality.option, GraphNumber(quality)});
  }
  for (const montage::detail::Option& option : profile.muxerOptions) {
    if (option.key != nullptr) options.insert(options.end(), {std::string("-") + option.key, option.value});
  }
  return options;
}

// Where the FFmpeg graph is kept for a person to read: beside this program.
fs::path GraphFile() { return fs::read_symlink("/proc/self/exe").parent_path() / "montage_ffmpeg_graph.txt"; }

// The same montage by the ffmpeg program: its command line, the graph written to
// GraphFile().
class FfmpegCommand {
 public:
  FfmpegCommand() {
    const montage::RenderPlan plan = MontagePlan();
    const FfmpegMontage montage =
        FfmpegMontageGraph(Brisolen(16), Clips(16), plan, HostMp4Options(plan.Video()), Folder() / "ffmpeg.mp4");
    const fs::path graph = GraphFile();
    std::ofstream(graph) << montage.graph << "\n";
    arguments_ = {FfmpegProgram(), "-nostdin", "-v", "error", "-y"};
    for (const std::string& argument : montage.arguments) {
      arguments_.push_back(argument == "GRAPH" ? graph.string() : argument);
    }
  }
  // Runs it as a child process timed with wait4.
  [[nodiscard]] ChildUsage Run() {
    std::vector<char*> argv;
    for (std::string& argument : arguments_) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return RunChild([&] {
      execvp(argv[0], argv.data());
      _exit(127);
    });
  }
  [[nodiscard]] std::string Text() const {
    std::string command;
    for (const std::string& argument : arguments_) command += argument + " ";
    return command;
  }

 private:
  std::vector<std::string> arguments_;
};

// The filter graph alone, for its peak memory and file (before the side-by-side rounds:
// those hold every converted frame of the montage, and a child forked from that heap
// would count its pages in its own peak until its exec).
void BM_SixteenClipsFfmpegGraph(benchmark::State& state) {
  FfmpegCommand ffmpeg;
  ChildUsage usage;
  for (auto _ : state) {
    usage = ffmpeg.Run();
    if (!usage.succeeded) {
      state.SkipWithError(("ffmpeg failed: " + ffmpeg.Text()).c_str());
      return;
    }
    state.SetIterationTime(usage.seconds);
  }
  SetCostCounters(state, Cost{usage.seconds, usage.processorSeconds});
  state.counters["peak_MiB"] = usage.peakMegabytes;
  state.counters["file_MB"] = static_cast<double>(fs::file_size(Folder() / "ffmpeg.mp4")) / 1e6;
}
BENCHMARK(BM_SixteenClipsFfmpegGraph)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// kRounds rounds of its decode floor and its encode floor (the montage's frames drawn
// and converted first, not timed, then encoded alone), the render, the two floors again,
// the two floors at once on two threads, and the filter graph, one right after another;
// the summary compares them round by round. Runs last (its heap).
void BM_SixteenClipsSideBySide(benchmark::State& state) {
  const std::vector<fs::path> files = Clips(16);
  (void)Soundtrack();
  const montage::RenderPlan plan = MontagePlan();
  const montage::VideoSettings settings = plan.Video();
  const std::vector<Playback> playbacks = Playbacks(Brisolen(16), files.size(), plan.frameCount);
  FfmpegCommand ffmpeg;
  const std::vector<montage::detail::FramePtr> frames = [&] {
    montage::Animation animation = Brisolen(16);
    std::vector<std::shared_ptr<montage::InputMedia>> media =
        montage::OpenInputMedia(animation, files, {}, kWidth, kHeight);
    montage::Renderer renderer(std::move(animation), std::move(media), montage::RenderSettings{kSeconds});
    return ConvertedFrames(Folder() / "unused.mp4", settings, [&](int index, montage::Image& image) {
      renderer.RenderInto(image, plan.FrameTime(index));
    });
  }();
  int decoded = 0;
  for (auto _ : state) {
    for (int k = 0; k < kRounds; ++k) {
      Round round;
      const Span whole;
      const double stolenBefore = StolenSeconds();
      // Each starts as a process of its own would, with no frame memory kept.
      const auto floors = [&] {
        montage::FreeUnusedClipFrameBuffers();
        Cost decoding;
        std::tie(decoding, decoded) = DecodeFloor(files, playbacks);
        const EncoderRun encoded = EncodeAlone(Folder() / "alone.mp4", settings, frames);
        return std::pair{decoding, Cost{encoded.seconds, encoded.processorSeconds}};
      };
      const auto [decodingBefore, encodingBefore] = floors();
      montage::FreeUnusedClipFrameBuffers();
      const Render render = RenderMontage(16, Folder() / "montage.mp4");
      round.render = Cost{render.seconds, render.processorSeconds};
      const auto [decodingAfter, encodingAfter] = floors();
      round.decodeFloor = Mean(decodingBefore, decodingAfter);
      round.encodeFloor = Mean(encodingBefore, encodingAfter);
      round.floorsBefore = decodingBefore.processorSeconds + encodingBefore.processorSeconds;
      round.floorsAfter = decodingAfter.processorSeconds + encodingAfter.processorSeconds;
      montage::FreeUnusedClipFrameBuffers();
      {
        const Span together;
        std::thread decoding([&] { (void)DecodeFloor(files, playbacks); });
        (void)EncodeAlone(Folder() / "alone-together.mp4", settings, frames);
        decoding.join();
        round.floorsTogether = Cost{together.Seconds(), together.Processor()};
      }
      const ChildUsage usage = ffmpeg.Run();
      if (usage.succeeded) round.ffmpeg = Cost{usage.seconds, usage.processorSeconds};
      round.stolen =
          (StolenSeconds() - stolenBefore) / (whole.Seconds() * std::max(1u, std::thread::hardware_concurrency()));
      Rounds().push_back(round);
    }
  }
  std::vector<double> overFloors;
  for (const Round& round : Rounds()) overFloors.push_back(round.OverFloors());
  state.counters["render_over_floors"] = Median(overFloors);
  state.counters["frames_decoded"] = decoded;
  state.counters["playbacks"] = static_cast<double>(playbacks.size());
}
BENCHMARK(BM_SixteenClipsSideBySide)->Unit(benchmark::kSecond)->Iterations(1);

// Goals of the montage against its floors and the filter graph.
constexpr double kGoalOverFloors = 1.2;
constexpr double kGoalCores = 1.85;

void PrintSummary() {
  const std::vector<Round>& rounds = Rounds();
  if (rounds.empty()) return;
  std::printf("\n## 16 clips with a soundtrack into a 20 s 1280x720 30 fps MP4, %zu rounds\n\n", rounds.size());
  std::printf(
      "| round | render wall s | render processor s | decode floor processor s | encode floor processor s "
      "| both floors before, after the render s | ffmpeg graph wall s | ffmpeg graph processor s | render / floors "
      "| floors at once / apart | stolen |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|\n");
  std::vector<double> overFloors;
  std::vector<double> cores;
  std::vector<double> together;
  std::vector<double> graphWall;
  std::vector<double> graphProcessor;
  for (std::size_t k = 0; k < rounds.size(); ++k) {
    const Round& round = rounds[k];
    std::printf("| %zu | %.2f | %.2f | %.2f | %.2f | %.2f, %.2f |", k + 1, round.render.seconds,
                round.render.processorSeconds, round.decodeFloor.processorSeconds, round.encodeFloor.processorSeconds,
                round.floorsBefore, round.floorsAfter);
    if (round.ffmpeg) {
      std::printf(" %.2f | %.2f |", round.ffmpeg->seconds, round.ffmpeg->processorSeconds);
      graphWall.push_back(round.render.seconds / round.ffmpeg->seconds);
      graphProcessor.push_back(round.render.processorSeconds / round.ffmpeg->processorSeconds);
    } else {
      std::printf(" failed | failed |");
    }
    std::printf(" %.2f | %.2f | %.1f %% |\n", round.OverFloors(), round.Together(), 100 * round.stolen);
    together.push_back(round.Together());
    overFloors.push_back(round.OverFloors());
    cores.push_back(round.Cores());
  }
  std::printf("\nMedians over the rounds:\n");
  const auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
  const double ratio = Median(overFloors);
  std::printf("- processor time, render / (decode floor + encode floor): %.2f, goal <= %.2f: %s\n", ratio,
              kGoalOverFloors, verdict(ratio <= kGoalOverFloors));
  std::printf("- the floors run at once on two threads over run apart: %.2f (what the cores' sharing costs here)\n",
              Median(together));
  const double busy = Median(cores);
  std::printf("- cores busy over the render: %.2f, goal >= %.2f: %s\n", busy, kGoalCores, verdict(busy >= kGoalCores));
  if (!graphWall.empty()) {
    const double wall = Median(graphWall);
    const double processor = Median(graphProcessor);
    std::printf("- montage-host / ffmpeg filter graph: %.2f on the clock, %.2f in processor time, goal < 1: %s\n", wall,
                processor, verdict(wall < 1 && processor < 1));
    std::printf("- the graph: %s\n", GraphFile().c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  PrintSummary();
  benchmark::Shutdown();
  RemoveBenchFolder();
  montage::ReleaseDrawingCaches();
  return 0;
}
