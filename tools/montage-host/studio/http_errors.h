// How the studio answers the errors of the host libraries: the HTTP status of each kind
// of error, and messages that name the person's files as the person named them.
//
// The studio keeps what a person gives it under names it chose (media_store.h); a
// message from the libraries names those private files by their paths. Before a
// message reaches a page, each private path in it becomes the name the person knows.
//
// Threads: pure functions.
#ifndef MONTAGE_STUDIO_HTTP_ERRORS_H
#define MONTAGE_STUDIO_HTTP_ERRORS_H

#include <exception>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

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

}  // namespace studio

#endif  // MONTAGE_STUDIO_HTTP_ERRORS_H
