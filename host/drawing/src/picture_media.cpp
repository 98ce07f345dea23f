// Still pictures as input media: a pyramid of halvings, and the exact drawn size of the
// last few requests, so that drawing a picture costs what its drawn pixels cost; and
// pictures read from files under a shared budget of memory (DecodedPictures).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <utility>
#include <vector>

#include "cairo_support.h"
#include "montage/drawing.h"
#include "montage/pictures.h"

namespace montage {

namespace {

// Half the size (rounded up), each pixel the mean of the 2x2 block it covers; the
// pixels are premultiplied, so averaging the channels is exact colour averaging.
Image Halve(const Image& source) {
  const int width = (source.Width() + 1) / 2;
  const int height = (source.Height() + 1) / 2;
  Image half(width, height);
  const std::uint32_t* in = source.Data();
  std::uint32_t* out = half.Data();
  const auto sourceWidth = static_cast<std::size_t>(source.Width());
  for (int y = 0; y < height; ++y) {
    const std::size_t y0 = static_cast<std::size_t>(2 * y);
    const std::size_t y1 = std::min<std::size_t>(y0 + 1, static_cast<std::size_t>(source.Height()) - 1);
    for (int x = 0; x < width; ++x) {
      const std::size_t x0 = static_cast<std::size_t>(2 * x);
      const std::size_t x1 = std::min(x0 + 1, sourceWidth - 1);
      const std::uint32_t p[4] = {in[y0 * sourceWidth + x0], in[y0 * sourceWidth + x1], in[y1 * sourceWidth + x0],
                                  in[y1 * sourceWidth + x1]};
      std::uint32_t pixel = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        std::uint32_t sum = 2;  // rounds to nearest
        for (const std::uint32_t value : p) sum += (value >> shift) & 0xFFu;
        pixel |= (sum / 4) << shift;
      }
      out[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] = pixel;
    }
  }
  return half;
}

// `source` resampled to exactly `width` x `height` with Cairo's good filter.
Image Resample(const Image& source, int width, int height) {
  Image exact(width, height);
  const SurfacePtr target = SurfaceOf(exact);
  const ContextPtr context(cairo_create(target.get()));
  cairo_t* cr = context.get();
  cairo_scale(cr, static_cast<double>(width) / source.Width(), static_cast<double>(height) / source.Height());
  const SurfacePtr picture = SurfaceOf(const_cast<Image&>(source));  // only read
  cairo_set_source_surface(cr, picture.get(), 0, 0);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_surface_flush(target.get());
  return exact;
}

class Picture : public InputMedia {
 public:
  explicit Picture(Image picture) : width_(picture.Width()), height_(picture.Height()) {
    levels_.push_back(std::move(picture));
  }

  [[nodiscard]] int Width() const override { return width_; }
  [[nodiscard]] int Height() const override { return height_; }

  const Image& Frame(double /*seconds*/, int width, int height,
                     std::optional<PixelRect> /*copied*/ = std::nullopt) override {
    BeforeFrame();
    const Image& frame = Sized(width, height);
    AfterFrame();
    return frame;
  }

  // Pixels' bytes held: the picture, its halvings and its exact sizes.
  [[nodiscard]] std::size_t HeldBytes() const {
    std::size_t bytes = 0;
    for (const Image& image : levels_) bytes += ImageBytes(image);
    for (const Image& image : exact_) bytes += ImageBytes(image);
    return bytes;
  }

  // Lets go of every decoded pixel; the next Frame decodes the picture again.
  void Release() {
    levels_.clear();
    exact_.clear();
    lastWidth_ = 0;
    lastHeight_ = 0;
  }

 protected:
  // Whether the picture's pixels are held (not let go by Release).
  [[nodiscard]] bool Holds() const { return !levels_.empty(); }
  // Takes the picture decoded anew after a Release.
  void Adopt(Image picture) { levels_.push_back(std::move(picture)); }
  // Told before and after each Frame.
  virtual void BeforeFrame() {}
  virtual void AfterFrame() {}

 private:
  static std::size_t ImageBytes(const Image& image) {
    return static_cast<std::size_t>(image.Width()) * static_cast<std::size_t>(image.Height()) * sizeof(std::uint32_t);
  }

  const Image& Sized(int width, int height) {
    // A size asked for twice in a row is one an input keeps (a picture that does not
    // zoom): it gets a copy at exactly that size, which draws without resampling.
    for (auto it = exact_.begin(); it != exact_.end(); ++it) {
      if (it->Width() == width && it->Height() == height) {
        exact_.splice(exact_.begin(), exact_, it);
        lastWidth_ = width;
        lastHeight_ = height;
        return exact_.front();
      }
    }
    const Image& level = Level(width, height);
    const bool steady = width == lastWidth_ && height == lastHeight_;
    lastWidth_ = width;
    lastHeight_ = height;
    if (!steady || width >= level.Width() || height >= level.Height()) return level;
    exact_.push_front(Resample(level, width, height));
    if (exact_.size() > kExactSizes) exact_.pop_back();
    return exact_.front();
  }

 private:
  // Exact sizes kept at once: enough for a picture shared by a few inputs.
  static constexpr std::size_t kExactSizes = 4;

  // The smallest level at least `width` x `height`, or the picture itself.
  const Image& Level(int width, int height) {
    std::size_t k = 0;
    for (;;) {
      const Image& current = levels_[k];
      const int nextWidth = (current.Width() + 1) / 2;
      const int nextHeight = (current.Height() + 1) / 2;
      if (current.Width() == 1 || current.Height() == 1 || nextWidth < width || nextHeight < height) return current;
      if (k + 1 == levels_.size()) levels_.push_back(Halve(current));
      ++k;
    }
  }

  int width_;
  int height_;
  std::vector<Image> levels_;  // the picture, then halvings made as they are asked for
  std::list<Image> exact_;     // most recently used first
  int lastWidth_ = 0;
  int lastHeight_ = 0;
};

}  // namespace

// The pictures of one DecodedPictures that hold their pixels, most recently drawn first,
// and the bytes they hold together.
struct DecodedPictures::Pool {
  std::size_t budget = 0;
  std::size_t held = 0;
  std::list<InputMedia*> holding;
};

namespace {

// A picture file under a pool's budget: decoded again when it was let go.
class FilePicture final : public Picture {
 public:
  FilePicture(std::filesystem::path file, int minWidth, int minHeight, Image picture,
              std::shared_ptr<DecodedPictures::Pool> pool)
      : Picture(std::move(picture)),
        file_(std::move(file)),
        minWidth_(minWidth),
        minHeight_(minHeight),
        pool_(std::move(pool)) {
    AfterFrame();
  }
  FilePicture(const FilePicture&) = delete;
  FilePicture& operator=(const FilePicture&) = delete;
  ~FilePicture() override { LetGo(); }

 private:
  void BeforeFrame() override {
    if (!Holds()) Adopt(ReadPicture(file_, minWidth_, minHeight_));
  }

  // Counts what this picture holds now and makes it the most recently drawn; then lets
  // go of the least recently drawn others while the pool holds more than its budget.
  void AfterFrame() override {
    DecodedPictures::Pool& pool = *pool_;
    pool.held -= counted_;
    counted_ = HeldBytes();
    pool.held += counted_;
    if (listed_) pool.holding.erase(place_);
    pool.holding.push_front(this);
    place_ = pool.holding.begin();
    listed_ = true;
    while (pool.held > pool.budget && pool.holding.back() != this) {
      auto* oldest = static_cast<FilePicture*>(pool.holding.back());
      oldest->LetGo();
      oldest->Release();
    }
  }

  // Leaves the pool's count and list.
  void LetGo() {
    pool_->held -= counted_;
    counted_ = 0;
    if (listed_) pool_->holding.erase(place_);
    listed_ = false;
  }

  std::filesystem::path file_;
  int minWidth_;
  int minHeight_;
  std::shared_ptr<DecodedPictures::Pool> pool_;
  std::list<InputMedia*>::iterator place_;
  bool listed_ = false;
  std::size_t counted_ = 0;
};

}  // namespace

std::shared_ptr<InputMedia> PictureMedia(Image picture) { return std::make_shared<Picture>(std::move(picture)); }

std::size_t PictureBudgetFor(int frameWidth, int frameHeight) {
  const std::size_t frame = static_cast<std::size_t>(std::max(frameWidth, 1)) *
                            static_cast<std::size_t>(std::max(frameHeight, 1)) * sizeof(std::uint32_t);
  return std::max(kMinPictureBudgetBytes, kPictureBudgetFrames * frame);
}

DecodedPictures::DecodedPictures(std::size_t budgetBytes) : pool_(std::make_shared<Pool>()) {
  pool_->budget = budgetBytes;
}

DecodedPictures::~DecodedPictures() = default;

std::shared_ptr<InputMedia> DecodedPictures::Open(const std::filesystem::path& file, int minWidth, int minHeight) {
  Image picture = ReadPicture(file, minWidth, minHeight);
  return std::make_shared<FilePicture>(file, minWidth, minHeight, std::move(picture), pool_);
}

std::size_t DecodedPictures::HeldBytes() const { return pool_->held; }

}  // namespace montage
