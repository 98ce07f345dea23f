// How the studio answers the errors of the host libraries: the HTTP status of each kind
// of error, and messages that name the person's files as the person named them.
//
// The studio keeps what a person gives it under names it chose (media_store.h); a
// message from the libraries names those private files by their paths. Before a
// message reaches a page, each private path in it becomes the name the person knows.
//
// Threads: pure functions, and MediaWarnings, which any thread may use.
#ifndef MONTAGE_STUDIO_HTTP_ERRORS_H
#define MONTAGE_STUDIO_HTTP_ERRORS_H

#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "montage/clips.h"
#include "montage/error.h"

namespace studio {

class MediaItem;

// The status that answers a HostError of `kind`:
//   kBadValue, kCannotRead, kCannotDecode  422  the request, or the person's media it
//                                                draws, cannot be used as it is
//   kPluginFailed                          409  the template's plug-in, as it is on disk
//                                                now, fails (as for a template that
//                                                cannot be built); a rebuild may fix it
//   kOutOfMemory                           503  the studio has no memory for it now
//   kCannotWrite                           507  the studio's folder has no room or
//                                                refuses the file
//   kCancelled                             503  the studio stopped the work (it is
//                                                ending, or the page left)
[[nodiscard]] int HttpStatus(montage::ErrorKind kind);

// A private file and what a person reads in its place ("'holiday.jpg'").
struct PrivateName {
  std::filesystem::path file;
  std::string shown;
};

// The uploads `media` as their owner named them, quoted: "'holiday.jpg'".
[[nodiscard]] std::vector<PrivateName> MediaNames(std::span<const std::shared_ptr<MediaItem>> media);

// The message of `error` with its private file replaced by what the person reads in its
// place: a HostError whose File() is one of `names` has exactly that path replaced.
// Every error of the libraries that names a file in its message gives it as File(), so
// no other message needs searching; any other error's message is returned as it is.
[[nodiscard]] std::string InPersonsWords(const std::exception& error, std::span<const PrivateName> names);
// `message`, which names `file`, with that path replaced when it is one of `names`.
[[nodiscard]] std::string InPersonsWords(std::string message, const std::filesystem::path& file,
                                         std::span<const PrivateName> names);

// What a page is told of damage in the person's clips that was concealed while its
// frames or a render were drawn (montage::MediaWarning): each sentence once, in the
// person's words, the first kMaxKept of them.
class MediaWarnings {
 public:
  static constexpr std::size_t kMaxKept = 8;

  MediaWarnings() = default;
  MediaWarnings(const MediaWarnings&) = delete;
  MediaWarnings& operator=(const MediaWarnings&) = delete;

  // What the libraries are handed to tell this list, naming files by `names`. The list
  // must outlive every copy of it.
  [[nodiscard]] montage::MediaWarning Collector(std::vector<PrivateName> names);
  [[nodiscard]] std::vector<std::string> List() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> warnings_;
};

}  // namespace studio

#endif  // MONTAGE_STUDIO_HTTP_ERRORS_H
