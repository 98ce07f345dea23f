// Beat analysis of a 4-minute song against decoding the same song alone: what finding the
// beats adds to reading the sound once. The song (AAC, 44.1 kHz stereo: a chord, noise and
// clicks at 120 beats a minute) is made with the ffmpeg program (MONTAGE_FFMPEG, else
// `ffmpeg` on the PATH) in a temporary folder before anything is timed.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench_files.h"
#include "montage/beats.h"
#include "montage/songs.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSongSeconds = 240;

const fs::path& Song() {
  static const fs::path file = [] {
    const fs::path song = BenchFolder() / "song.m4a";
    RunFfmpeg(
        "-f lavfi -i \"aevalsrc='0.25*lt(mod(t,0.5),0.01)*sin(2*PI*1000*t)+0.12*(sin(2*PI*220*t)+sin(2*PI*277.18*t)+"
        "sin(2*PI*329.63*t))+0.08*(random(0)-0.5)|0.25*lt(mod(t,0.5),0.01)*sin(2*PI*1000*t)+0.12*sin(2*PI*330*t)':"
        "s=44100:d=" +
        std::to_string(kSongSeconds) + "\" -c:a aac -b:a 160k '" + song.string() + "'");
    return song;
  }();
  return file;
}

// The song decoded from start to end (to its loudness for a waveform: next to nothing
// besides the decoding).
void BM_DecodeSong(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(montage::SongPeaks(Song(), 1000));
  state.counters["x real time"] =
      benchmark::Counter(kSongSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeSong)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The song decoded and its beats found, without the cache.
void BM_AnalyseSong(benchmark::State& state) {
  double tempo = 0;
  for (auto _ : state) tempo = montage::AnalyseSongBeats(Song()).tempo;
  state.counters["tempo"] = tempo;
  state.counters["x real time"] =
      benchmark::Counter(kSongSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AnalyseSong)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  (void)Song();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  RemoveBenchFolder();
  return 0;
}
