// Frames for pages go before renders. The frame route marks each frame it draws
// (Drawing); before each frame of a render, the render queue calls Yield, which waits
// while a page's frame is being drawn, up to kMaxYield, so that scrubbing stays quick
// while a render runs and a render still moves on while a page scrubs without pause.
//
// Threads: every member may be used from several threads at once.
#ifndef MONTAGE_STUDIO_FRAME_PRIORITY_H
#define MONTAGE_STUDIO_FRAME_PRIORITY_H

#include <atomic>
#include <chrono>
#include <thread>

namespace studio {

class FramePriority {
 public:
  // How long a render's frame waits at most for pages' frames.
  static constexpr auto kMaxYield = std::chrono::milliseconds(100);

  // Held while a page's frame is drawn.
  class Drawing {
   public:
    explicit Drawing(FramePriority& priority) : count_(priority.drawing_) { ++count_; }
    Drawing(const Drawing&) = delete;
    Drawing& operator=(const Drawing&) = delete;
    ~Drawing() { --count_; }

   private:
    std::atomic<int>& count_;
  };

  // Returns once no page's frame is being drawn, or after kMaxYield.
  void Yield() const {
    const auto until = std::chrono::steady_clock::now() + kMaxYield;
    while (drawing_.load() > 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

 private:
  std::atomic<int> drawing_{0};
};

}  // namespace studio

#endif  // MONTAGE_STUDIO_FRAME_PRIORITY_H
