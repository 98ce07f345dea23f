// The montage host core: finds template plug-ins, loads them, reads their keyframes,
// interpolates poses, exports and checks them. It needs nothing beyond the C++ standard
// library and the dynamic loader, so it is built for every target, 32-bit x86 included.
// Drawing frames is the drawing library's (montage/drawing.h), writing videos the video
// library's (montage/video_writer.h). `montage-host` is built on all three; other hosts
// link the core through the CMake package `Montage` (target `Montage::core`).
//
// This header includes every header of the core, one per concept:
//   montage/error.h        HostError, its kinds, the file and field it concerns
//   montage/limits.h       what the core builds and waits for at most
//   montage/search_path.h  where plug-ins are looked for
//   montage/plugin.h       one library loaded in this process: Plugin, Effect, keyframes
//   montage/plugin_runner.h  one library run in a confined child process: PluginRunner
//   montage/catalog.h      the templates of a search path, described out of process
//   montage/animation.h    keyframes for a count, interpolation, stacking order
//   montage/export.h       keyframes and poses as JSON and CSV
//   montage/validate.h     checking a plug-in file as a host sees it
//   montage/text.h         names from plug-ins made safe for terminals, UTF-8, files
//   montage/output_file.h  files that appear only when complete
//
// Errors: every function reports failure with montage::HostError: a kind to switch on,
// the file and field where known, and a message that names them. A plug-in loaded in
// this process that runs out of memory becomes a HostError of kind kOutOfMemory naming
// the template; one in a plug-in runner a kPluginFailed (it reached the runner's limit).
// The functions of the core keep no state of their own.
#ifndef MONTAGE_HOST_H
#define MONTAGE_HOST_H

#include "montage/animation.h"
#include "montage/cache.h"
#include "montage/catalog.h"
#include "montage/error.h"
#include "montage/export.h"
#include "montage/limits.h"
#include "montage/output_file.h"
#include "montage/plugin.h"
#include "montage/plugin_runner.h"
#include "montage/search_path.h"
#include "montage/text.h"
#include "montage/validate.h"

#endif  // MONTAGE_HOST_H
