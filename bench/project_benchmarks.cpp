// Projects end to end: what `montage-host render PROJECT` and `make` cost.
//
//   ThreeMinutes1080p       a 3-minute 1920x1080 30 fps project of 8 scenes (60 camera
//                           photos, 6 clips of 1080p with their sound under the song,
//                           two title cards, crossfades, a soundtrack) into an MP4:
//                           real-time factor (video seconds per wall second) and CPU.
//   Section/EndToEnd        10 s of such a project (12 photos, then 6 clips), rendered;
//   Section/WritingAlone    the very same frames, drawn beforehand and kept in memory,
//                           written by the same video writer (conversion and encoding):
//                           the bound a render cannot beat.
//   PeakMemory/3vs30min     the peak resident memory of a 3-minute and a 30-minute
//                           project of the same scenes (640x360, one process each).
//   MakePlans200Photos      `make` on 200 camera photos, up to the plan: taken times read
//                           from EXIF, the arrangement, the plan with every header read.
//
// Goals (printed at the end): ThreeMinutes1080p at 1.5 times real time or more; Section
// end to end within 1.3 times writing alone; peak memory of 30 minutes within 10 % of 3
// minutes; MakePlans200Photos under 2 s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "camera_photo.h"
#include "montage/arrange.h"
#include "montage/project_plan.h"
#include "montage/project_render.h"
#include "montage/search_path.h"
#include "processor_time.h"
#include "video/bench_files.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPhotos = 60;
constexpr int kClips = 6;

const montage::PluginCatalog& Catalog() {
  static const montage::PluginCatalog catalog = montage::PluginCatalog::Scan(montage::PluginSearchPath());
  return catalog;
}

// The fixtures, made once: camera photos, 1080p clips with sound, a song.
const fs::path& Media() {
  static const fs::path folder = [] {
    const fs::path media = BenchFolder() / "media";
    fs::create_directories(media);
    for (int k = 0; k < kPhotos; ++k) {
      std::ofstream(media / ("photo" + std::to_string(100 + k) + ".jpg"), std::ios::binary) << CameraJpeg(k);
    }
    for (int k = 0; k < kClips; ++k) {
      RunFfmpeg("-f lavfi -i testsrc2=s=1920x1080:r=30:d=10 -f lavfi -i sine=frequency=" +
                std::to_string(300 + 50 * k) + ":duration=10 -vf hue=h=" + std::to_string(k * 60) +
                " -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest '" +
                (media / ("clip" + std::to_string(k) + ".mp4")).string() + "'");
    }
    RunFfmpeg("-f lavfi -i \"aevalsrc=0.3*sin(2*PI*220*t)*(1+sin(2*PI*2*t))/2|0.3*sin(2*PI*330*t):d=2000\" -c:a aac '" +
              (media / "song.m4a").string() + "'");
    return media;
  }();
  return folder;
}

std::string PhotoList(int first, int count) {
  std::string list;
  for (int k = first; k < first + count; ++k) {
    list += std::string(list.empty() ? "" : ", ") + "\"photo" + std::to_string(100 + k % kPhotos) + ".jpg\"";
  }
  return list;
}

std::string ClipList() {
  std::string list;
  for (int k = 0; k < kClips; ++k)
    list += std::string(list.empty() ? "" : ", ") + "\"clip" + std::to_string(k) + ".mp4\"";
  return list;
}

// The eight scenes of a 3-minute project, `rounds` times over (one round: 180 s).
std::string Scenes(int rounds) {
  static const char* const kTemplates[] = {"Brisolen", "Wistaro", "Halvexa", "Brisolen", "Wistaro"};
  std::string scenes;
  for (int round = 0; round < rounds; ++round) {
    auto add = [&](const std::string& scene) { scenes += std::string(scenes.empty() ? "" : ",\n") + scene; };
    const std::string crossfade = R"(, "transition": {"kind": "crossfade", "seconds": 1})";
    add(R"({"title": "Summer 2026", "subtitle": "Round )" + std::to_string(round + 1) +
        R"(", "background": "photo100.jpg", "seconds": 5)" + (scenes.empty() ? std::string() : crossfade) + "}");
    for (int k = 0; k < 5; ++k) {
      add(R"({"template": ")" + std::string(kTemplates[k]) + R"(", "media": [)" + PhotoList(12 * k, 12) +
          R"(], "seconds": 28)" + crossfade + "}");
    }
    add(R"({"template": "Brisolen", "media": [)" + ClipList() + R"(], "seconds": 30, "clipSound": 0.4)" + crossfade +
        "}");
    add(R"({"title": "See you", "background": "#1a2430", "seconds": 12)" + crossfade + "}");
  }
  return scenes;
}

montage::ProjectPlan Plan(const std::string& text) {
  const fs::path file = Media() / "bench.montage.json";
  return montage::PlanProject(montage::ParseProject(text, file.string()), file, montage::VideoFormat::kMp4, Catalog());
}

std::string ProjectText(const std::string& size, const std::string& scenes) {
  return R"({"version": 1, "output": {"size": ")" + size + R"(", "fps": 30},
            "soundtrack": {"file": "song.m4a", "start": 3}, "scenes": [)" +
         scenes + "]}";
}

std::map<std::string, double> g_results;

void BM_ThreeMinutes1080p(benchmark::State& state) {
  const montage::ProjectPlan plan = Plan(ProjectText("1920x1080", Scenes(1)));
  double wall = 0;
  double processor = 0;
  for (auto _ : state) {
    const Span span;
    montage::RenderProject(BenchFolder() / "three.mp4", plan);
    wall = span.Seconds();
    processor = span.Processor();
    state.SetIterationTime(wall);
  }
  state.counters["video_s"] = plan.Seconds();
  state.counters["realtime_factor"] = plan.Seconds() / wall;
  state.counters["processor_s"] = processor;
  g_results["realtime"] = plan.Seconds() / wall;
}
BENCHMARK(BM_ThreeMinutes1080p)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

std::string SectionText() {
  return ProjectText("1920x1080",
                     R"({"template": "Brisolen", "media": [)" + PhotoList(0, 12) +
                         R"(], "seconds": 5}, {"template": "Brisolen", "media": [)" + ClipList() +
                         R"(], "seconds": 6, "clipSound": 0.4, "transition": {"kind": "crossfade", "seconds": 1}})");
}

void BM_SectionEndToEnd(benchmark::State& state) {
  const montage::ProjectPlan plan = Plan(SectionText());
  double wall = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    montage::RenderProject(BenchFolder() / "section.mp4", plan);
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(wall);
  }
  state.counters["frames_per_second"] = plan.render.frameCount / wall;
  g_results["section"] = wall;
}
BENCHMARK(BM_SectionEndToEnd)->Name("Section/EndToEnd")->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void BM_SectionWritingAlone(benchmark::State& state) {
  const montage::ProjectPlan plan = Plan(SectionText());
  std::vector<montage::Image> frames;
  {
    montage::ProjectFrames drawer(plan);
    for (int k = 0; k < plan.render.frameCount; ++k) {
      frames.emplace_back(plan.render.width, plan.render.height);
      drawer.RenderInto(frames.back(), k);
    }
  }
  double wall = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    montage::WriteVideo(BenchFolder() / "alone.mp4", plan.render.Video(), [&](int index, montage::Image& frame) {
      std::copy_n(frames[static_cast<std::size_t>(index)].Data(),
                  static_cast<std::size_t>(frame.Width()) * static_cast<std::size_t>(frame.Height()), frame.Data());
    });
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(wall);
  }
  state.counters["frames_per_second"] = plan.render.frameCount / wall;
  g_results["alone"] = wall;
}
BENCHMARK(BM_SectionWritingAlone)
    ->Name("Section/WritingAlone")
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// The peak resident memory of a render of `rounds` rounds at 640x360, in a process of its
// own so that neither run inherits the other's heap.
double PeakMegabytes(int rounds) {
  const montage::ProjectPlan plan = Plan(ProjectText("640x360", Scenes(rounds)));
  return ChildPeakMegabytes(
      [&] { montage::RenderProject(BenchFolder() / ("peak" + std::to_string(rounds) + ".mp4"), plan); });
}

void BM_PeakMemory(benchmark::State& state) {
  double three = 0;
  double thirty = 0;
  for (auto _ : state) {
    three = PeakMegabytes(1);
    thirty = PeakMegabytes(10);
  }
  state.counters["peak_MiB_3_min"] = three;
  state.counters["peak_MiB_30_min"] = thirty;
  state.counters["ratio_30_to_3"] = thirty / three;
  g_results["memory"] = thirty / three;
}
BENCHMARK(BM_PeakMemory)->Name("PeakMemory/3vs30min")->Unit(benchmark::kSecond)->Iterations(1);

void BM_MakePlans200Photos(benchmark::State& state) {
  const fs::path folder = BenchFolder() / "make";
  fs::create_directories(folder);
  std::vector<fs::path> photos;
  for (int k = 0; k < 200; ++k) {
    const fs::path photo = folder / ("IMG_" + std::to_string(1000 + k) + ".jpg");
    if (!fs::exists(photo)) fs::copy_file(Media() / ("photo" + std::to_string(100 + k % kPhotos) + ".jpg"), photo);
    photos.push_back(photo);
  }
  (void)Catalog();
  double wall = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    montage::ArrangeRequest request;
    for (const fs::path& photo : montage::OrderByTakenTime(photos)) request.media.push_back(photo.filename().string());
    request.title = "Make";
    const montage::Project project = montage::ArrangeProject(request, Catalog().Templates());
    const fs::path file = folder / "make.montage.json";
    benchmark::DoNotOptimize(montage::PlanProject(project, file, montage::VideoFormat::kMp4, Catalog()));
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(wall);
  }
  g_results["make"] = wall;
}
BENCHMARK(BM_MakePlans200Photos)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void PrintSummary() {
  auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
  std::printf("\n## Projects\n\n");
  if (g_results.count("realtime") != 0) {
    std::printf("- 3-minute 1080p project: %.2f times real time, goal >= 1.5: %s\n", g_results["realtime"],
                verdict(g_results["realtime"] >= 1.5));
  }
  if (g_results.count("section") != 0 && g_results.count("alone") != 0) {
    const double ratio = g_results["section"] / g_results["alone"];
    std::printf("- 10 s section end to end / writing the same frames alone: %.2f, goal <= 1.3: %s\n", ratio,
                verdict(ratio <= 1.3));
  }
  if (g_results.count("memory") != 0) {
    std::printf("- peak memory, 30 min / 3 min: %.2f, goal <= 1.10: %s\n", g_results["memory"],
                verdict(g_results["memory"] <= 1.10 && g_results["memory"] > 0));
  }
  if (g_results.count("make") != 0) {
    std::printf("- make's plan of 200 photos: %.2f s, goal < 2 s: %s\n", g_results["make"],
                verdict(g_results["make"] < 2));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  RemoveBenchFolder();
  montage::ReleaseDrawingCaches();
  return 0;
}
