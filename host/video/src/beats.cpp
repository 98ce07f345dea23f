// Beats of a song: onsets found with aubio, the period and the beat grid worked out from
// them, bars from the accents, and the result kept in a cache per song.
#include "montage/beats.h"

#include <aubio/aubio.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>

#include "montage/cache.h"
#include "montage/error.h"
#include "montage/output_file.h"
#include "montage/songs.h"
#include "sound_source.h"

namespace montage {

namespace fs = std::filesystem;

namespace {

// ---- Onsets ---------------------------------------------------------------------------------

// Hops of about this long: beats are placed to within a hop before they move onto onsets.
constexpr double kHopSeconds = 0.006;
// The onset method: spectral flux, which follows note starts in music and clicks alike.
constexpr const char* kOnsetMethod = "specflux";

// The lowest sample rate analysed: a hop of 32 samples is then 4 ms.
constexpr int kMinAnalysisRate = 8000;
// The analysis window, in hops.
constexpr unsigned kWindowHops = 4;

// The largest power of two of samples not longer than kHopSeconds at `rate` (at least 32).
unsigned HopFor(int rate) {
  unsigned hop = 32;
  while (static_cast<double>(hop * 2) <= kHopSeconds * rate) hop *= 2;
  return hop;
}

// What the beat analysis needs of the sound, gathered hop by hop as it is decoded, so
// that memory grows with the number of hops (a few hundred a second), not of samples.
class OnsetTracker {
 public:
  explicit OnsetTracker(int rate) : rate_(rate), hop_(HopFor(rate)) {
    onset_.reset(new_aubio_onset(kOnsetMethod, hop_ * kWindowHops, hop_, static_cast<unsigned>(rate)));
    input_.reset(new_fvec(hop_));
    output_.reset(new_fvec(1));
    if (!onset_ || !input_ || !output_) throw HostError(ErrorKind::kOutOfMemory, "out of memory");
    // Quiet passages still count: a soft beat is a beat.
    aubio_onset_set_silence(onset_.get(), -70);
    aubio_onset_set_minioi_s(onset_.get(), 0.04F);
  }

  // Takes the next `count` samples.
  void Add(const float* samples, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
      input_->data[filled_++] = samples[k];
      if (filled_ == hop_) Hop();
    }
  }

  [[nodiscard]] int Rate() const { return rate_; }
  [[nodiscard]] double HopSeconds() const { return static_cast<double>(hop_) / rate_; }
  [[nodiscard]] double Seconds() const { return static_cast<double>(samples_) / rate_; }
  // Per hop: the onset strength (spectral flux) and the loudness (root mean square).
  [[nodiscard]] const std::vector<double>& Strength() const { return strength_; }
  [[nodiscard]] const std::vector<double>& Loudness() const { return loudness_; }
  [[nodiscard]] const std::vector<double>& Onsets() const { return onsets_; }

 private:
  struct OnsetDeleter {
    void operator()(aubio_onset_t* onset) const { del_aubio_onset(onset); }
  };
  struct VectorDeleter {
    void operator()(fvec_t* vector) const { del_fvec(vector); }
  };

  void Hop() {
    double energy = 0;
    for (unsigned k = 0; k < hop_; ++k) energy += double{input_->data[k]} * input_->data[k];
    aubio_onset_do(onset_.get(), input_.get(), output_.get());
    // Until the analysis window has filled, its strength is that of the sound starting
    // inside it, not of an onset.
    strength_.push_back(strength_.size() + 1 < kWindowHops ? 0.0 : aubio_onset_get_descriptor(onset_.get()));
    loudness_.push_back(std::sqrt(energy / hop_));
    if (output_->data[0] != 0) {
      const double at = aubio_onset_get_last_s(onset_.get());
      if (onsets_.empty() || at > onsets_.back()) onsets_.push_back(at);
    }
    samples_ += hop_;
    filled_ = 0;
  }

  int rate_;
  unsigned hop_;
  std::unique_ptr<aubio_onset_t, OnsetDeleter> onset_;
  std::unique_ptr<fvec_t, VectorDeleter> input_;
  std::unique_ptr<fvec_t, VectorDeleter> output_;
  unsigned filled_ = 0;
  std::int64_t samples_ = 0;
  std::vector<double> strength_;
  std::vector<double> loudness_;
  std::vector<double> onsets_;
};

// ---- The period -------------------------------------------------------------------------------

// The tempo a song is taken to have when its onsets allow several (a beat and its
// double), and how fast that preference falls off, in octaves.
constexpr double kPreferredTempo = 120;
constexpr double kTempoPreferenceOctaves = 1.0;
// The window the local period is measured over, and how far apart its measurements are.
constexpr double kPeriodWindowSeconds = 4;
constexpr double kPeriodStepSeconds = 0.5;
// How far the local period may stray from the song's, as a factor either way.
constexpr double kLocalPeriodRange = 1.45;

// The onset strength prepared for correlation: less its local mean (over about a
// quarter second), negative parts dropped, scaled to unit deviation.
std::vector<double> Novelty(const std::vector<double>& strength, double hopSeconds) {
  const std::size_t n = strength.size();
  const auto half = static_cast<std::ptrdiff_t>(std::max(1.0, 0.125 / hopSeconds));
  std::vector<double> prefix(n + 1, 0);
  for (std::size_t k = 0; k < n; ++k) prefix[k + 1] = prefix[k] + strength[k];
  std::vector<double> novelty(n);
  for (std::size_t k = 0; k < n; ++k) {
    const auto i = static_cast<std::ptrdiff_t>(k);
    const std::size_t low = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, i - half));
    const std::size_t high =
        static_cast<std::size_t>(std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(n), i + half + 1));
    const double mean = (prefix[high] - prefix[low]) / static_cast<double>(high - low);
    novelty[k] = std::max(0.0, strength[k] - mean);
  }
  // A little blur, so that onsets a hop early or late still line up at a period.
  std::vector<double> blurred(n, 0);
  constexpr double kBlur[] = {1, 2, 3, 2, 1};
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t j = 0; j < 5; ++j) {
      if (k + j >= 2 && k + j - 2 < n) blurred[k] += kBlur[j] / 9 * novelty[k + j - 2];
    }
  }
  novelty = std::move(blurred);
  double squares = 0;
  for (double value : novelty) squares += value * value;
  const double deviation = n > 0 ? std::sqrt(squares / static_cast<double>(n)) : 0;
  if (deviation > 0) {
    for (double& value : novelty) value /= deviation;
  }
  return novelty;
}

// The autocorrelation of novelty[from, to) at lags 0..maxLag, each divided by the number
// of products it sums, less the square of the mean (so that a flat signal gives 0).
std::vector<double> Autocorrelation(const std::vector<double>& novelty, std::size_t from, std::size_t to,
                                    std::size_t maxLag) {
  std::vector<double> correlation(maxLag + 1, 0);
  if (to <= from) return correlation;
  const double mean = std::accumulate(novelty.begin() + static_cast<std::ptrdiff_t>(from),
                                      novelty.begin() + static_cast<std::ptrdiff_t>(to), 0.0) /
                      static_cast<double>(to - from);
  for (std::size_t lag = 0; lag <= maxLag && from + lag < to; ++lag) {
    double sum = 0;
    for (std::size_t k = from; k + lag < to; ++k) sum += novelty[k] * novelty[k + lag];
    correlation[lag] = sum / static_cast<double>(to - from - lag) - mean * mean;
  }
  return correlation;
}

// The best lag (in hops, to a fraction of a hop) in [low, high] by the correlation at it
// and at twice it, weighed by closeness to `preferred` hops.
double BestLag(const std::vector<double>& correlation, double low, double high, double preferred, double octaves) {
  const auto at = [&](std::size_t lag) { return lag < correlation.size() ? correlation[lag] : 0.0; };
  const auto first = static_cast<std::size_t>(std::max(2.0, std::floor(low)));
  const auto last = std::min(static_cast<std::size_t>(std::ceil(high)), correlation.size() - 2);
  double best = 0;
  std::size_t bestLag = 0;
  for (std::size_t lag = first; lag <= last; ++lag) {
    const double weight = std::exp(-0.5 * std::pow(std::log2(static_cast<double>(lag) / preferred) / octaves, 2));
    const double score = weight * (at(lag) + 0.5 * at(2 * lag));
    if (bestLag == 0 || score > best) best = score, bestLag = lag;
  }
  if (bestLag == 0) return preferred;
  // A parabola through the peak and its neighbours places it between hops.
  const double left = at(bestLag - 1), centre = at(bestLag), right = at(bestLag + 1);
  const double curvature = left - 2 * centre + right;
  const double shift = curvature < 0 ? std::clamp(0.5 * (left - right) / curvature, -0.5, 0.5) : 0.0;
  return static_cast<double>(bestLag) + shift;
}

struct Periods {
  double song = 0;             // hops: the period of the whole song
  double strength = 0;         // 0..1: the median over the windows of the correlation at the
                               // local period, relative to that at lag 0
  std::vector<double> perHop;  // hops: the local period at each hop
};

Periods FindPeriods(const std::vector<double>& novelty, double hopSeconds) {
  Periods periods;
  const double shortest = 60 / kMaxTempo / hopSeconds;
  const double longest = 60 / kMinTempo / hopSeconds;
  const auto maxLag = static_cast<std::size_t>(std::ceil(2 * longest)) + 2;
  const std::vector<double> whole = Autocorrelation(novelty, 0, novelty.size(), maxLag);
  periods.song = BestLag(whole, shortest, longest, 60 / kPreferredTempo / hopSeconds, kTempoPreferenceOctaves);

  // Local periods, measured every step over a window around it, then spread over the hops.
  const auto window = static_cast<std::size_t>(kPeriodWindowSeconds / hopSeconds);
  const auto step = static_cast<std::size_t>(kPeriodStepSeconds / hopSeconds);
  std::vector<std::pair<std::size_t, double>> measured;  // hop, period
  std::vector<double> strengths;
  const double low = std::max(shortest, periods.song / kLocalPeriodRange);
  const double high = std::min(longest, periods.song * kLocalPeriodRange);
  const auto localMaxLag = static_cast<std::size_t>(std::ceil(2 * high)) + 2;
  for (std::size_t centre = 0; centre < novelty.size() + step; centre += step) {
    const std::size_t from = centre > window / 2 ? centre - window / 2 : 0;
    const std::size_t to = std::min(novelty.size(), from + window);
    if (to - from < window / 2 && !measured.empty()) break;
    const std::vector<double> local = Autocorrelation(novelty, from, to, localMaxLag);
    // Near the song's period, but free to follow a change of tempo.
    measured.emplace_back(std::min(centre, novelty.size()), BestLag(local, low, high, periods.song, 0.5));
    const auto lag = static_cast<std::size_t>(std::lround(measured.back().second));
    strengths.push_back(local[0] > 0 && lag < local.size() ? std::clamp(local[lag] / local[0], 0.0, 1.0) : 0.0);
    if (to == novelty.size()) break;
  }
  std::ranges::nth_element(strengths, strengths.begin() + static_cast<std::ptrdiff_t>(strengths.size() / 2));
  periods.strength = strengths.empty() ? 0 : strengths[strengths.size() / 2];
  // A median of three steadies single windows that caught a beat's multiple.
  std::vector<double> steadied(measured.size());
  for (std::size_t k = 0; k < measured.size(); ++k) {
    std::vector<double> near = {measured[k].second};
    if (k > 0) near.push_back(measured[k - 1].second);
    if (k + 1 < measured.size()) near.push_back(measured[k + 1].second);
    std::ranges::sort(near);
    steadied[k] = near[near.size() / 2];
  }
  periods.perHop.assign(novelty.size(), periods.song);
  std::size_t segment = 0;
  for (std::size_t hop = 0; hop < novelty.size() && !measured.empty(); ++hop) {
    while (segment + 1 < measured.size() && measured[segment + 1].first <= hop) ++segment;
    if (segment + 1 >= measured.size() || hop <= measured.front().first) {
      periods.perHop[hop] = steadied[segment];
      continue;
    }
    const double span = static_cast<double>(measured[segment + 1].first - measured[segment].first);
    const double u = static_cast<double>(hop - measured[segment].first) / span;
    periods.perHop[hop] = steadied[segment] + u * (steadied[segment + 1] - steadied[segment]);
  }
  return periods;
}

// ---- The beats --------------------------------------------------------------------------------

// The correlation at the local period (relative to that at lag 0) from which a beat counts
// as fully regular (regularity 1). Click tracks reach 0.6 to 0.95, clicks under a chord
// and noise about 0.5; speech and noise stay near 0.1, which short windows can lift to
// about 0.15.
constexpr double kFullStrength = 0.4;

// How strictly the beats keep the local period against the pull of strong onsets.
constexpr double kTightness = 100;

// The hops of the beats: the chain of hops, each between half and twice the local period
// after the one before, that collects the most onset strength less a penalty for every
// interval that strays from the period (the square of its logarithmic ratio).
std::vector<std::size_t> TrackBeats(const std::vector<double>& novelty, const std::vector<double>& period) {
  const std::size_t n = novelty.size();
  if (n == 0) return {};
  std::vector<double> score(n, 0);
  std::vector<std::ptrdiff_t> before(n, -1);
  // log(interval) for every interval the chain may take, looked up instead of computed.
  const double longest = *std::ranges::max_element(period);
  std::vector<double> logOf(static_cast<std::size_t>(std::lround(2 * longest)) + 2, 0.0);
  for (std::size_t d = 1; d < logOf.size(); ++d) logOf[d] = std::log(static_cast<double>(d));
  for (std::size_t t = 0; t < n; ++t) {
    const double tau = period[t];
    const double logTau = std::log(tau);
    const auto nearest = static_cast<std::ptrdiff_t>(t) - static_cast<std::ptrdiff_t>(std::lround(tau / 2));
    const auto farthest = static_cast<std::ptrdiff_t>(t) - static_cast<std::ptrdiff_t>(std::lround(2 * tau));
    double best = 0;
    for (std::ptrdiff_t p = std::max<std::ptrdiff_t>(0, farthest); p <= nearest; ++p) {
      const double stray = logOf[t - static_cast<std::size_t>(p)] - logTau;
      const double candidate = score[static_cast<std::size_t>(p)] - kTightness * stray * stray;
      if (candidate > best) best = candidate, before[t] = p;
    }
    score[t] = novelty[t] + best;
  }
  // The chain ends at the best hop within the last period.
  const auto lastPeriod = static_cast<std::size_t>(std::lround(period.back()));
  std::size_t end = n - 1;
  for (std::size_t t = n - std::min(n, lastPeriod + 1); t < n; ++t) {
    if (score[t] > score[end]) end = t;
  }
  std::vector<std::size_t> beats;
  for (auto t = static_cast<std::ptrdiff_t>(end); t >= 0; t = before[static_cast<std::size_t>(t)]) {
    beats.push_back(static_cast<std::size_t>(t));
  }
  std::ranges::reverse(beats);
  return beats;
}

// The onset nearest `seconds` within `reach`; nothing when none is that close.
std::optional<double> NearestOnset(const std::vector<double>& onsets, double seconds, double reach) {
  const auto after = std::ranges::lower_bound(onsets, seconds);
  std::optional<double> nearest;
  if (after != onsets.end() && *after - seconds <= reach) nearest = *after;
  if (after != onsets.begin() && seconds - *(after - 1) <= reach &&
      (!nearest || seconds - *(after - 1) < *nearest - seconds)) {
    nearest = *(after - 1);
  }
  return nearest;
}

// How far an onset may lie from a beat and still be the beat, as a part of the period.
constexpr double kOnsetReach = 0.15;
// How much louder the first beats of one grouping in fours must be than the others' for
// the bars to follow it.
constexpr double kAccentMargin = 1.1;

// The index (0..kBeatsPerBar-1) of the first downbeat: the grouping whose first beats
// are loudest, when it stands out; else 0.
std::size_t BarPhase(const std::vector<double>& accents) {
  if (accents.size() < 2 * kBeatsPerBar) return 0;
  std::vector<double> mean(kBeatsPerBar, 0);
  std::vector<int> count(kBeatsPerBar, 0);
  for (std::size_t k = 0; k < accents.size(); ++k) mean[k % kBeatsPerBar] += accents[k], ++count[k % kBeatsPerBar];
  for (int p = 0; p < kBeatsPerBar; ++p)
    mean[static_cast<std::size_t>(p)] /= std::max(count[static_cast<std::size_t>(p)], 1);
  const auto best = static_cast<std::size_t>(std::ranges::max_element(mean) - mean.begin());
  double others = 0;
  for (std::size_t p = 0; p < mean.size(); ++p) others += p == best ? 0 : mean[p];
  others /= kBeatsPerBar - 1;
  return mean[best] > kAccentMargin * others ? best : 0;
}

BeatAnalysis Analyse(const OnsetTracker& tracker) {
  BeatAnalysis analysis;
  analysis.seconds = tracker.Seconds();
  analysis.onsets = tracker.Onsets();
  const double hopSeconds = tracker.HopSeconds();
  const std::vector<double> novelty = Novelty(tracker.Strength(), hopSeconds);
  if (novelty.size() < static_cast<std::size_t>(2 * 60 / kMinTempo / hopSeconds)) return analysis;
  const Periods periods = FindPeriods(novelty, hopSeconds);
  const std::vector<std::size_t> hops = TrackBeats(novelty, periods.perHop);

  // Beats in seconds, each moved onto its onset when one is close. A hop's strength is
  // that of the sound up to its end, and peaks a little after the onset: the beats
  // without an onset of their own move by the typical distance of the others from theirs.
  const auto hopTime = [&](std::size_t hop) { return (static_cast<double>(hop) + 0.5) * hopSeconds; };
  std::vector<std::optional<double>> onsets;
  std::vector<double> lateness;
  for (std::size_t hop : hops) {
    const double reach = kOnsetReach * periods.perHop[hop] * hopSeconds;
    onsets.push_back(NearestOnset(analysis.onsets, hopTime(hop), reach));
    if (onsets.back()) lateness.push_back(hopTime(hop) - *onsets.back());
  }
  double late = 0;
  if (!lateness.empty()) {
    std::ranges::nth_element(lateness, lateness.begin() + static_cast<std::ptrdiff_t>(lateness.size() / 2));
    late = lateness[lateness.size() / 2];
  }
  // The loudness at each beat, for the bars.
  std::vector<double> accents;
  const std::vector<double>& loudness = tracker.Loudness();
  for (std::size_t k = 0; k < hops.size(); ++k) {
    const double at = onsets[k].value_or(std::max(0.0, hopTime(hops[k]) - late));
    if (!analysis.beats.empty() && at <= analysis.beats.back()) continue;
    analysis.beats.push_back(at);
    double accent = 0;
    const std::size_t hop = hops[k];
    for (std::size_t j = hop > 2 ? hop - 2 : 0; j < std::min(hop + 4, loudness.size()); ++j) {
      accent = std::max(accent, loudness[j]);
    }
    accents.push_back(accent);
  }
  if (analysis.beats.size() < 2) return analysis;
  for (std::size_t k = BarPhase(accents); k < analysis.beats.size(); k += kBeatsPerBar) {
    analysis.downbeats.push_back(analysis.beats[k]);
  }
  // The tempo: the median of the beat's period measured over spans of a bar or two, which
  // evens out the hop each onset is placed to.
  const std::size_t spanBeats = std::min<std::size_t>(2 * kBeatsPerBar, analysis.beats.size() - 1);
  std::vector<double> intervals;
  for (std::size_t k = 0; k + spanBeats < analysis.beats.size(); ++k) {
    intervals.push_back((analysis.beats[k + spanBeats] - analysis.beats[k]) / static_cast<double>(spanBeats));
  }
  std::ranges::nth_element(intervals, intervals.begin() + static_cast<std::ptrdiff_t>(intervals.size() / 2));
  analysis.tempo = 60 / intervals[intervals.size() / 2];
  // Regular: the onset strength repeats at the period (speech and noise have onsets
  // enough, but none that keep time).
  analysis.regularity = std::min(1.0, periods.strength / kFullStrength);
  analysis.steady = analysis.regularity >= kSteadyRegularity;
  return analysis;
}

// ---- Cache ----------------------------------------------------------------------------------
// One file per song, named by a hash of its path:
//   montage song beats 1
//   <size> <modified> <changed> <inode> <path bytes>
//   <path>
//   <seconds> <tempo> <regularity> <steady>
//   <count> <beats...>   (and so for downbeats and onsets)

constexpr std::string_view kCacheHeader = "montage song beats 1";

std::string Number(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

fs::path CacheFileFor(const fs::path& folder, const std::string& song) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
  for (unsigned char c : song) hash = (hash ^ c) * 0x100000001b3ULL;
  char name[20];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
  return folder / name;
}

std::optional<BeatAnalysis> ReadCached(const fs::path& cacheFile, const std::string& song, const FileStamp& stamp) {
  std::ifstream in(cacheFile, std::ios::binary);
  std::string line;
  if (!std::getline(in, line) || line != kCacheHeader || !std::getline(in, line)) return std::nullopt;
  std::istringstream head(line);
  std::vector<std::string> fields(5);
  for (std::string& field : fields) head >> field;
  const std::optional<FileStamp> cached = FileStamp::FromFields(fields, 0);
  if (!cached || !(*cached == stamp) || fields[4] != std::to_string(song.size())) return std::nullopt;
  std::string path(song.size(), '\0');
  if (!in.read(path.data(), static_cast<std::streamsize>(path.size())) || path != song || in.get() != '\n') {
    return std::nullopt;
  }
  BeatAnalysis analysis;
  int steady = 0;
  in >> analysis.seconds >> analysis.tempo >> analysis.regularity >> steady;
  analysis.steady = steady != 0;
  for (std::vector<double>* list : {&analysis.beats, &analysis.downbeats, &analysis.onsets}) {
    std::size_t count = 0;
    if (!(in >> count) || count > 10'000'000) return std::nullopt;
    list->resize(count);
    for (double& value : *list) in >> value;
  }
  if (!in) return std::nullopt;
  return analysis;
}

void WriteCached(const fs::path& cacheFile, const std::string& song, const FileStamp& stamp,
                 const BeatAnalysis& analysis) {
  try {
    std::error_code error;
    fs::create_directories(cacheFile.parent_path(), error);
    std::string text = std::string(kCacheHeader) + '\n';
    for (const std::string& field : stamp.Fields()) text += field + ' ';
    text += std::to_string(song.size()) + '\n' + song + '\n';
    text += Number(analysis.seconds) + ' ' + Number(analysis.tempo) + ' ' + Number(analysis.regularity) + ' ' +
            (analysis.steady ? "1" : "0") + '\n';
    for (const std::vector<double>* list : {&analysis.beats, &analysis.downbeats, &analysis.onsets}) {
      text += std::to_string(list->size());
      for (double value : *list) text += ' ' + Number(value);
      text += '\n';
    }
    OutputFile out(cacheFile);
    out.Write(text);
    out.Commit();
  } catch (const HostError&) {
    // The next use analyses the song again.
  }
}

}  // namespace

double BeatAnalysis::PeriodAt(double at) const {
  if (beats.size() < 2) return tempo > 0 ? 60 / tempo : 0;
  const auto after = std::ranges::upper_bound(beats, at);
  if (after == beats.begin() || after == beats.end()) return 60 / tempo;
  return *after - *(after - 1);
}

BeatAnalysis AnalyseBeats(const std::vector<float>& samples, int rate) {
  if (rate < kMinAnalysisRate) {
    throw HostError(ErrorKind::kBadValue, "beats are found in sound of at least " + std::to_string(kMinAnalysisRate) +
                                              " samples a second, not " + std::to_string(rate));
  }
  OnsetTracker tracker(rate);
  tracker.Add(samples.data(), samples.size());
  return Analyse(tracker);
}

BeatAnalysis AnalyseSongBeats(const fs::path& file) {
  (void)ReadSongInfo(file);  // a file that is no song is refused in its words
  detail::SoundSource source(file, "song");
  if (!source.Open()) {
    throw HostError(ErrorKind::kCannotDecode, "cannot read song " + file.string() + ": it has no audio stream",
                    {.file = file, .field = "audio"});
  }
  OnsetTracker tracker(detail::kMixRate);
  constexpr int kChunk = 8192;
  std::vector<float> left(kChunk);
  std::vector<float> right(kChunk);
  for (;;) {
    const int got = source.Read(left.data(), right.data(), kChunk);
    for (int k = 0; k < got; ++k) left[static_cast<std::size_t>(k)] = 0.5F * (left[k] + right[k]);
    tracker.Add(left.data(), static_cast<std::size_t>(got));
    if (got < kChunk) break;
  }
  return Analyse(tracker);
}

BeatAnalysis SongBeats(const fs::path& file, const fs::path& cacheFolder) {
  const std::optional<FileStamp> stamp = StampOf(file);
  if (cacheFolder.empty() || !stamp) return AnalyseSongBeats(file);
  std::error_code error;
  const fs::path absolute = fs::absolute(file, error).lexically_normal();
  const std::string song = error ? file.string() : absolute.string();
  const fs::path cacheFile = CacheFileFor(cacheFolder, song);
  if (std::optional<BeatAnalysis> cached = ReadCached(cacheFile, song, *stamp)) return std::move(*cached);
  BeatAnalysis analysis = AnalyseSongBeats(file);
  WriteCached(cacheFile, song, *stamp, analysis);
  return analysis;
}

fs::path DefaultBeatCache() {
  const fs::path folder = CacheFolder();
  return folder.empty() ? folder : folder / "song-beats";
}

}  // namespace montage
