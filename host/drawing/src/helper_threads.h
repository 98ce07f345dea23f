// A few threads that run the parts of one job at once with the thread that asks, kept
// for the next job: a renderer prepares the media of one frame with them.
//
// Threads: Run is called by one thread at a time (the owner's drawing thread).
#ifndef MONTAGE_DRAWING_HELPER_THREADS_H
#define MONTAGE_DRAWING_HELPER_THREADS_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace montage::detail {

class HelperThreads {
 public:
  // `helpers` threads besides the caller of Run (0: Run works alone), started here.
  explicit HelperThreads(int helpers);
  HelperThreads(const HelperThreads&) = delete;
  HelperThreads& operator=(const HelperThreads&) = delete;
  // Waits for the helpers to finish what they run and ends them.
  ~HelperThreads();

  // Runs part(0) .. part(count - 1), each once, on the helpers and the calling thread,
  // and returns when every one has returned. `part` must not throw.
  void Run(int count, const std::function<void(int)>& part);

 private:
  void Help();
  // Runs parts until none is left; with the lock held on entry and on return.
  void RunParts(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable work_;  // a job came, or the end
  std::condition_variable done_;  // a part finished
  const std::function<void(int)>* part_ = nullptr;
  int count_ = 0;
  int next_ = 0;      // the next part to run
  int finished_ = 0;  // parts that returned
  bool ending_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace montage::detail

#endif  // MONTAGE_DRAWING_HELPER_THREADS_H
