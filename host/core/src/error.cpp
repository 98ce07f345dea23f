/*
 * Maps each ErrorKind to the short lowercase phrase used in messages; a value outside the listed
 * enumerators falls out of the switch and gets "unknown".
 */
#include "montage/error.h"

namespace montage {

std::string_view ErrorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kBadValue:
      return "bad value";
    case ErrorKind::kCannotRead:
      return "cannot read";
    case ErrorKind::kCannotDecode:
      return "cannot decode";
    case ErrorKind::kCannotWrite:
      return "cannot write";
    case ErrorKind::kPluginFailed:
      return "plug-in failed";
    case ErrorKind::kOutOfMemory:
      return "out of memory";
    case ErrorKind::kCancelled:
      return "cancelled";
  }
  return "unknown";
}

}  // namespace montage
