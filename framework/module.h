// What a plug-in library knows about itself: its module handle, recorded by the load
// notification, and its own string table. Both stay inside the library, so every plug-in
// loaded into one process sees only its own.
//
// This is the framework's platform layer, the one part that differs between the builds:
//   Windows (module_windows.cpp): the DLL entry point `DllMain` is the load notification,
//     the string table is the DLL's string-table resource (compiled from
//     cmake/plugin-strings.rc.in by the build), and the lookup is `LoadStringA`.
//   Linux (module_elf.cpp): ELF has neither, so the library notifies itself from its
//     constructor and destructor functions, identifies itself by the address of its own
//     `__dso_handle`, and keeps its string table as data (MONTAGE_STRING_TABLE).
#ifndef MONTAGE_FRAMEWORK_MODULE_H
#define MONTAGE_FRAMEWORK_MODULE_H

#include <cstdint>

#include "resource_ids.h"

#ifdef _WIN32
// The platform's module handle (HMODULE, the DLL's base address), declared without
// <windows.h> so that framework code does not get its macros.
struct HINSTANCE__;
using ModuleHandle = HINSTANCE__*;
#else
#include <span>
// Identifies one loaded library: the address of that library's own `__dso_handle`.
using ModuleHandle = const void*;
// The handle of the library this code is linked into, which it notifies itself with.
ModuleHandle OwnModuleHandle();
#endif

// Reasons passed to the library entry point.
enum ModuleReason : std::uint32_t {
  kProcessDetach = 0,
  kProcessAttach = 1,
  kThreadAttach = 2,
  kThreadDetach = 3,
};

// The handle of this library, recorded when it is attached; null before.
extern ModuleHandle g_hModule;

// Library entry point. Attach (process or thread) records `module` in g_hModule;
// detach does nothing. Always returns 1. Windows calls it through DllMain for every
// reason; on Linux the library calls it itself with its own handle when it is loaded
// and unloaded (there are no thread notifications).
int ModuleEntryPoint(ModuleHandle module, std::uint32_t reason, void* reserved);

// Looks up string `id` in the string table of the library `module` and copies it into
// `buffer`: at most size - 1 characters, then a terminator. Returns the number of
// characters copied; 0 when the library or the id is unknown, or when there is no
// room (null buffer or size <= 0: nothing is written).
int LoadModuleString(ModuleHandle module, std::uint32_t id, char* buffer, int size);

// Makes a function one of the library's exports; everything else stays hidden. A DLL
// exports what its module-definition file (cmake/plugin-exports.def) names instead.
#ifdef _WIN32
#define MONTAGE_EXPORT
#else
#define MONTAGE_EXPORT [[gnu::visibility("default")]]
#endif

#ifdef _WIN32
// The string table is a resource of the DLL, compiled by the build from the template's
// name; the {id, text} pairs are not needed in code.
#define MONTAGE_STRING_TABLE(...)
#else
struct StringResource {
  std::uint32_t id;
  const char* text;
};

// Defined once in every library by MONTAGE_STRING_TABLE: the library's string table.
extern const std::span<const StringResource> kModuleStringTable;

// Defines this library's string table from {id, text} pairs.
#define MONTAGE_STRING_TABLE(...)                                  \
  namespace {                                                      \
  constexpr StringResource kModuleStringEntries[] = {__VA_ARGS__}; \
  }                                                                \
  const std::span<const StringResource> kModuleStringTable{kModuleStringEntries};
#endif

#endif  // MONTAGE_FRAMEWORK_MODULE_H
