// Errors of the host libraries: one exception type whose kind a caller can switch on,
// with the file and the field concerned where they are known.
//
// Every function of the host libraries reports failure with montage::HostError. Its
// message (what()) is a sentence for a person and names the file, template or value
// concerned. Callers decide by Kind(), File() and Field(), never by searching the text:
// the studio maps kinds to HTTP statuses and replaces File() with the name the person
// gave it; the command line maps fields to its options and kinds to exit statuses.
//
// Threads: an error is a value; it may be copied and read on any thread.
#ifndef MONTAGE_ERROR_H
#define MONTAGE_ERROR_H

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "montage/core_export.h"

namespace montage {

// What went wrong, as far as the caller can act on it.
enum class ErrorKind {
  kBadValue,      // a value given (an option, a field, a count, a size) is out of range or malformed
  kCannotRead,    // a file cannot be opened or read: missing, a folder, not permitted
  kCannotDecode,  // a file opens but its content is not what it should be (corrupt, unsupported, too large)
  kCannotWrite,   // a file or folder cannot be written: not permitted, full disk
  kPluginFailed,  // a plug-in cannot be loaded, or it failed, crashed, hung or broke its contract
  kOutOfMemory,   // memory ran out (in the host or in a plug-in)
  kCancelled,     // the caller asked to stop (a cancel flag, Ctrl-C)
};

// A short lower-case name of the kind ("bad value", "cannot read", ...), for logs and
// JSON.
[[nodiscard]] MONTAGE_CORE_EXPORT std::string_view ErrorKindName(ErrorKind kind);

// Where an error lies, when known: the file as the host opened it, and the field in the
// caller's terms. Fields are named as the request that carried them names them: "size",
// "fps", "seconds", "quality", "audio", "format", "inputs" for a render; a JSON path
// such as "scenes[2].seconds" for a document.
struct ErrorSubject {
  std::filesystem::path file{};
  std::string field{};
};

class MONTAGE_CORE_EXPORT HostError : public std::runtime_error {
 public:
  HostError(ErrorKind kind, const std::string& message, ErrorSubject subject = {})
      : std::runtime_error(message), kind_(kind), subject_(std::move(subject)) {}

  [[nodiscard]] ErrorKind Kind() const noexcept { return kind_; }
  // The file concerned; empty when the error concerns no file.
  [[nodiscard]] const std::filesystem::path& File() const noexcept { return subject_.file; }
  // The field concerned; empty when the error concerns no single field.
  [[nodiscard]] const std::string& Field() const noexcept { return subject_.field; }

 private:
  ErrorKind kind_;
  ErrorSubject subject_;
};

}  // namespace montage

#endif  // MONTAGE_ERROR_H
