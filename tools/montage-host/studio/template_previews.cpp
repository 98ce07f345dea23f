// The gallery's preview strips.
#include "template_previews.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "montage/drawing.h"
#include "montage/pictures.h"
#include "request_error.h"

namespace studio {

namespace fs = std::filesystem;

namespace {

// JPEG quality used for every strip.
constexpr int kStripQuality = 80;

}  // namespace

// The strip of one template, and the library file it was drawn from.
struct TemplatePreviews::Preview {
  // Each template has its own lock, so only one strip of a template is drawn at a time while other
  // templates draw in parallel.
  std::mutex mutex;
  // Size and modification time of the library file at the last draw; a change in either triggers a
  // redraw.
  std::uintmax_t size = 0;
  fs::file_time_type modified;
  std::string jpeg;
  std::string error;
};

std::string TemplatePreviews::Strip(const std::string& templateId) {
  const std::shared_ptr<const ShelfState> state = shelf_.State();
  const TemplateEntry* entry = state->Find(templateId);
  if (entry == nullptr) throw RequestError(404, "no template " + templateId + " on the plug-in path");
  std::shared_ptr<Preview> preview;
  {
    const std::lock_guard lock(mutex_);
    // operator[] creates an empty slot the first time an id is seen; the table lock covers only
    // this lookup.
    std::shared_ptr<Preview>& slot = previews_[templateId];
    if (!slot) slot = std::make_shared<Preview>();
    preview = slot;
  }
  const fs::path& library = entry->info.library;
  // On failure, file_size returns static_cast<uintmax_t>(-1) and last_write_time returns
  // file_time_type::min(), and these are still compared like real values.
  std::error_code ignored;
  const std::uintmax_t size = fs::file_size(library, ignored);
  const fs::file_time_type modified = fs::last_write_time(library, ignored);
  const std::lock_guard lock(preview->mutex);
  // A redraw happens when there is no JPEG yet, which includes after a failed draw (so a failure
  // is retried on the next call), or when the file changed.
  if (preview->jpeg.empty() || preview->size != size || preview->modified != modified) {
    preview->size = size;
    preview->modified = modified;
    preview->jpeg.clear();
    preview->error.clear();
    try {
      montage::Renderer renderer(shelf_.Build(library, DefaultInputs(entry->info)));
      montage::Image strip(kPreviewWidth * kPreviewFrames, kPreviewHeight);
      montage::Image frame(kPreviewWidth, kPreviewHeight);
      for (int k = 0; k < kPreviewFrames; ++k) {
        // Frame k is drawn at time k/(frames-1), so 24 frames sit at 0, 1/23, …, 1, covering both
        // ends.
        renderer.RenderInto(frame, static_cast<double>(k) / (kPreviewFrames - 1));
        for (int y = 0; y < kPreviewHeight; ++y) {
          // Row y of frame k lands at column k*width of a strip row that is width*frames pixels
          // long. For example, k=2 and y=1 start at 1*240*24 + 2*240 = 6240.
          std::copy_n(frame.Data() + static_cast<std::size_t>(y) * kPreviewWidth, kPreviewWidth,
                      strip.Data() + static_cast<std::size_t>(y) * kPreviewWidth * kPreviewFrames +
                          static_cast<std::size_t>(k) * kPreviewWidth);
        }
      }
      preview->jpeg = montage::EncodeJpeg(strip, kStripQuality);
    } catch (const montage::HostError& error) {
      // Only HostError is caught; its text is kept so later calls repeat the same 409 reason until
      // the file changes.
      preview->error = error.what();
    }
  }
  if (preview->jpeg.empty()) throw RequestError(409, preview->error);
  return preview->jpeg;
}

}  // namespace studio
