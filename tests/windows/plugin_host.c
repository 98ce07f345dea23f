/* A host for the plug-in DLLs, written in C so that it assumes nothing of a C++ ABI: it
   sees the DLLs as a host built by the platform's own compiler does at the binary level.
   It resolves the two exports, calls the 22 operations through the table at offset 0 of
   an effect object in the thiscall convention, and reads the records in place.

     plugin_host KEYFRAMES_OUT DLL...

   Each DLL is named after its template (Brisolen.dll). For each: the exports by name
   and by ordinal, GetNumEffects, the string table and its language, a fresh object,
   every slot, the input list, settings builds for the counts of keyframe_bits.h (whose
   keyframes go to KEYFRAMES_OUT for the comparison with the Linux build), the slot-11
   destructor, Release, and a thread's attach. Then all of them loaded, used and
   unloaded together. Prints each failed check and a summary; exits 0 when every check
   passed, 1 otherwise, 2 for a bad command line. Runs under Wine in the tests. */
/* psapi.h needs windows.h before it. */
/* clang-format off */
#include <windows.h>
#include <psapi.h>
/* clang-format on */

#include <limits.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "keyframe_bits.h"
#include "resource_ids.h"
#include "template_facts.h"

/* ---- The binary contract, declared independently of the C++ header ---------------- */

typedef struct KeyFrameRecord {
  double posX, posY, scale, opacity, rotation, time, aux0;
  int32_t aux1, aux2;
} KeyFrameRecord;

typedef struct SettingRecord {
  const void* table;
  char displayName[256];
  char name[256];
  int32_t type, paramA, paramB;
  void* data;
  int32_t count;
} SettingRecord;

typedef struct InputNodeRecord {
  int32_t id;
  struct InputNodeRecord* prev;
  struct InputNodeRecord* next;
} InputNodeRecord;

typedef void (*TableEntry)(void);

typedef struct EffectObject {
  const TableEntry* table;
  int32_t hostA, hostB, hostValue;
  InputNodeRecord* inputs;
  SettingRecord* settings;
  int32_t settingsCount;
  uint32_t nameId;
} EffectObject;

_Static_assert(sizeof(KeyFrameRecord) == 64, "keyframe record");
_Static_assert(sizeof(SettingRecord) == 536 && offsetof(SettingRecord, type) == 516, "setting record");
_Static_assert(offsetof(SettingRecord, data) == 528 && offsetof(SettingRecord, count) == 532, "setting record");
_Static_assert(sizeof(InputNodeRecord) == 12, "input node");
_Static_assert(sizeof(EffectObject) == 32 && offsetof(EffectObject, nameId) == 28, "effect object");

/* The table of virtual operations: exactly these 22 entries, in this order. */
enum Slot {
  kGetEffectKind,
  kGetName,
  kGetDisplayName,
  kGetSettings,
  kProcess,
  kGetFlags,
  kGetHostPair,
  kGetHostValue,
  kSetHostPair,
  kSetHostValue,
  kReset,
  kDeletingDestructor,
  kGetInputRange,
  kGetDefaultInputCount,
  kGetInputCount,
  kGetSettingsFor,
  kGetTemplateCode,
  kInsertInput,
  kReplaceInput,
  kRemoveInput,
  kRelease,
  kGenerateKeyFrames,
  kSlotCount
};
_Static_assert(kSlotCount == 22, "the table has 22 entries");

typedef EffectObject*(__cdecl* CreateEffectFn)(void);
typedef int(__cdecl* GetNumEffectsFn)(void);

/* The member calls: `this` in ECX, the arguments on the stack, removed by the callee.
   GCC applies the thiscall attribute to C functions too, but warns that C has no
   member functions. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
typedef int(__thiscall* IntFn)(EffectObject*);
typedef void(__thiscall* VoidFn)(EffectObject*);
typedef char*(__thiscall* GetNameFn)(EffectObject*, char*, int);
typedef int(__thiscall* GetDisplayNameFn)(EffectObject*, char*, int);
typedef SettingRecord*(__thiscall* GetSettingsFn)(EffectObject*, int*);
typedef int(__thiscall* ProcessFn)(EffectObject*, int32_t, int32_t, int32_t);
typedef void(__thiscall* IntPairOutFn)(EffectObject*, int*, int*);
typedef void(__thiscall* IntPairFn)(EffectObject*, int, int);
typedef void(__thiscall* IntArgFn)(EffectObject*, int);
typedef void*(__thiscall* DeletingDestructorFn)(EffectObject*, unsigned);
typedef SettingRecord*(__thiscall* GetSettingsForFn)(EffectObject*, int, int*);
typedef int(__thiscall* IntIntToIntFn)(EffectObject*, int, int);
typedef int(__thiscall* IntToIntFn)(EffectObject*, int);
typedef KeyFrameRecord*(__thiscall* GenerateKeyFramesFn)(EffectObject*, int, int, int*);
#pragma GCC diagnostic pop

/* One function per slot, calling the object's table entry. */
static int GetEffectKind(EffectObject* e) { return ((IntFn)e->table[kGetEffectKind])(e); }
static char* GetName(EffectObject* e, char* b, int size) { return ((GetNameFn)e->table[kGetName])(e, b, size); }
static int GetDisplayName(EffectObject* e, char* b, int size) {
  return ((GetDisplayNameFn)e->table[kGetDisplayName])(e, b, size);
}
static SettingRecord* GetSettings(EffectObject* e, int* n) { return ((GetSettingsFn)e->table[kGetSettings])(e, n); }
static int Process(EffectObject* e, int32_t a, int32_t b, int32_t c) {
  return ((ProcessFn)e->table[kProcess])(e, a, b, c);
}
static int GetFlags(EffectObject* e) { return ((IntFn)e->table[kGetFlags])(e); }
static void GetHostPair(EffectObject* e, int* a, int* b) { ((IntPairOutFn)e->table[kGetHostPair])(e, a, b); }
static int GetHostValue(EffectObject* e) { return ((IntFn)e->table[kGetHostValue])(e); }
static void SetHostPair(EffectObject* e, int a, int b) { ((IntPairFn)e->table[kSetHostPair])(e, a, b); }
static void SetHostValue(EffectObject* e, int v) { ((IntArgFn)e->table[kSetHostValue])(e, v); }
static void Reset(EffectObject* e) { ((VoidFn)e->table[kReset])(e); }
static void* DeletingDestructor(EffectObject* e, unsigned flags) {
  return ((DeletingDestructorFn)e->table[kDeletingDestructor])(e, flags);
}
static void GetInputRange(EffectObject* e, int* min, int* max) {
  ((IntPairOutFn)e->table[kGetInputRange])(e, min, max);
}
static int GetDefaultInputCount(EffectObject* e) { return ((IntFn)e->table[kGetDefaultInputCount])(e); }
static int GetInputCount(EffectObject* e) { return ((IntFn)e->table[kGetInputCount])(e); }
static SettingRecord* GetSettingsFor(EffectObject* e, int count, int* n) {
  return ((GetSettingsForFn)e->table[kGetSettingsFor])(e, count, n);
}
static int GetTemplateCode(EffectObject* e) { return ((IntFn)e->table[kGetTemplateCode])(e); }
static int InsertInput(EffectObject* e, int index, int id) {
  return ((IntIntToIntFn)e->table[kInsertInput])(e, index, id);
}
static int ReplaceInput(EffectObject* e, int index, int id) {
  return ((IntIntToIntFn)e->table[kReplaceInput])(e, index, id);
}
static int RemoveInput(EffectObject* e, int index) { return ((IntToIntFn)e->table[kRemoveInput])(e, index); }
static void Release(EffectObject* e) { ((VoidFn)e->table[kRelease])(e); }
static KeyFrameRecord* GenerateKeyFrames(EffectObject* e, int index, int count, int* n) {
  return ((GenerateKeyFramesFn)e->table[kGenerateKeyFrames])(e, index, count, n);
}

/* ---- Checks ----------------------------------------------------------------------- */

static int g_passed;
static int g_failed;
static const char* g_subject = "";

static void Check(int ok, const char* format, ...) {
  va_list args;
  if (ok) {
    ++g_passed;
    return;
  }
  ++g_failed;
  printf("FAILED %s: ", g_subject);
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  printf("\n");
}

/* A loaded plug-in DLL and the facts of its template. */
typedef struct Plugin {
  const char* path;
  const struct TemplateFacts* facts;
  HMODULE module;
  CreateEffectFn createEffect;
  GetNumEffectsFn getNumEffects;
} Plugin;

/* The template named by the file name of `path` (".../Brisolen.dll"), or null. */
static const struct TemplateFacts* FactsOfPath(const char* path) {
  const char* base = path + strlen(path);
  size_t i = 0;
  while (base > path && base[-1] != '/' && base[-1] != '\\') --base;
  for (i = 0; i < sizeof kTemplateFacts / sizeof kTemplateFacts[0]; ++i) {
    const size_t length = strlen(kTemplateFacts[i].name);
    if (strncmp(base, kTemplateFacts[i].name, length) == 0 && strcmp(base + length, ".dll") == 0) {
      return &kTemplateFacts[i];
    }
  }
  return NULL;
}

/* An export by name, or by ordinal with MAKEINTRESOURCEA, as an untyped function. */
static TableEntry Export(HMODULE module, LPCSTR name) { return (TableEntry)GetProcAddress(module, name); }

static int LoadPlugin(Plugin* plugin) {
  plugin->module = LoadLibraryA(plugin->path);
  Check(plugin->module != NULL, "LoadLibrary failed with error %lu", GetLastError());
  if (plugin->module == NULL) return 0;
  plugin->createEffect = (CreateEffectFn)Export(plugin->module, "CreateEffect");
  plugin->getNumEffects = (GetNumEffectsFn)Export(plugin->module, "GetNumEffects");
  Check(plugin->createEffect != NULL && plugin->getNumEffects != NULL, "an export is missing");
  return plugin->createEffect != NULL && plugin->getNumEffects != NULL;
}

static void CheckExports(const Plugin* plugin) {
  Check(Export(plugin->module, MAKEINTRESOURCEA(1)) == (TableEntry)plugin->createEffect,
        "ordinal 1 is not CreateEffect");
  Check(Export(plugin->module, MAKEINTRESOURCEA(2)) == (TableEntry)plugin->getNumEffects,
        "ordinal 2 is not GetNumEffects");
  Check(Export(plugin->module, MAKEINTRESOURCEA(3)) == NULL, "ordinal 3 exists");
  Check(Export(plugin->module, "DllMain") == NULL, "DllMain is exported");
  Check(plugin->getNumEffects() == 1 && plugin->getNumEffects() == 1, "GetNumEffects is not always 1");
}

typedef struct Languages {
  int count;
  WORD first;
} Languages;

static BOOL CALLBACK CountLanguage(HMODULE module, LPCSTR type, LPCSTR name, WORD language, LONG_PTR param) {
  Languages* languages = (Languages*)param;
  (void)module;
  (void)type;
  (void)name;
  if (languages->count++ == 0) languages->first = language;
  return TRUE;
}

/* The string table as any program reads it: entry IDS_EFFECT_NAME in English
   (Singapore) only. */
static void CheckStringTable(const Plugin* plugin) {
  const char* name = plugin->facts->name;
  const LPCSTR block = MAKEINTRESOURCEA(IDS_EFFECT_NAME / 16 + 1);
  Languages languages = {0, 0};
  char text[64];
  Check(EnumResourceLanguagesA(plugin->module, (LPCSTR)RT_STRING, block, CountLanguage, (LONG_PTR)&languages),
        "no string table");
  Check(languages.count == 1 && languages.first == 0x4809, "string table in %d languages, the first 0x%04x",
        languages.count, languages.first);
  Check(FindResourceExA(plugin->module, (LPCSTR)RT_STRING, block,
                        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_SINGAPORE)) != NULL,
        "no English (Singapore) string table");
  Check(LoadStringA(plugin->module, IDS_EFFECT_NAME, text, sizeof text) == (int)strlen(name) && strcmp(text, name) == 0,
        "string %d is not %s", IDS_EFFECT_NAME, name);
}

static int StartsZeroFilled(const char* bytes, size_t from, size_t to) {
  while (from < to) {
    if (bytes[from++] != 0) return 0;
  }
  return 1;
}

static void CheckNames(EffectObject* e, const char* name) {
  const int length = (int)strlen(name);
  char buffer[64];
  memset(buffer, '#', sizeof buffer);
  Check(GetName(e, buffer, sizeof buffer) == buffer, "GetName does not return the buffer");
  Check(strcmp(buffer, name) == 0 && StartsZeroFilled(buffer, (size_t)length, sizeof buffer),
        "GetName(64) gives \"%s\" without zero fill", buffer);
  memset(buffer, '#', sizeof buffer);
  GetName(e, buffer, 4);
  Check(memcmp(buffer, name, 4) == 0 && buffer[4] == '#', "GetName(4) does not fill exactly 4 bytes");
  memset(buffer, '#', sizeof buffer);
  GetName(e, buffer, 0);
  Check(buffer[0] == '#', "GetName(0) wrote");

  memset(buffer, '#', sizeof buffer);
  Check(GetDisplayName(e, buffer, sizeof buffer) == length && strcmp(buffer, name) == 0,
        "GetDisplayName gives \"%.63s\"", buffer);
  Check(GetDisplayName(e, buffer, 4) == 3 && strncmp(buffer, name, 3) == 0 && buffer[3] == 0,
        "GetDisplayName(4) is not the first 3 characters");
  Check(GetDisplayName(e, buffer, 1) == 0 && buffer[0] == 0, "GetDisplayName(1) is not empty");
  Check(GetDisplayName(e, NULL, 16) == 0, "GetDisplayName into no buffer");
}

static void CheckFreshObject(EffectObject* e, const struct TemplateFacts* facts) {
  int a = -1;
  int b = -1;
  int n = -1;
  int min = 0;
  int max = 0;
  Check(e->hostA == 0 && e->hostB == 0 && e->hostValue == 0 && e->inputs == NULL, "interface fields not zero");
  Check(e->settings == NULL && e->settingsCount == 0 && e->nameId == IDS_EFFECT_NAME, "keyframe fields not 0, 0, %d",
        IDS_EFFECT_NAME);
  Check(GetEffectKind(e) == 1, "GetEffectKind");
  Check(GetFlags(e) == 0, "GetFlags");
  Check(Process(e, 1, 2, 3) == 0, "Process");
  GetHostPair(e, &a, &b);
  Check(a == 0 && b == 0 && GetHostValue(e) == 0, "host values not zero");
  GetInputRange(e, &min, &max);
  Check(min == facts->minInputs && max == -1, "GetInputRange gives %d, %d", min, max);
  Check(GetDefaultInputCount(e) == (facts->minInputs > 4 ? facts->minInputs : 4), "GetDefaultInputCount");
  Check(GetTemplateCode(e) == facts->templateCode, "GetTemplateCode gives %d", GetTemplateCode(e));
  Check(GetInputCount(e) == 0, "GetInputCount");
  Check(GetSettings(e, &n) == NULL && n == 0, "GetSettings of no inputs");
  CheckNames(e, facts->name);
}

static void CheckHostValues(EffectObject* e) {
  int a = 0;
  int b = 0;
  int n = 0;
  const SettingRecord* kept = NULL;
  SetHostPair(e, 7, -2);
  SetHostValue(e, 9);
  GetHostPair(e, &a, &b);
  Check(a == 7 && b == -2 && GetHostValue(e) == 9, "host values not kept");
  InsertInput(e, -1, 1);
  InsertInput(e, -1, 2);
  kept = GetSettings(e, &n);
  Reset(e);
  GetHostPair(e, &a, &b);
  Check(a == 0 && b == 0 && GetHostValue(e) == 0, "Reset keeps host values");
  Check(e->inputs == NULL && GetInputCount(e) == 0, "Reset keeps inputs");
  Check(e->settings == kept && e->settingsCount == 2, "Reset touched the kept settings");
}

/* ---- The input list --------------------------------------------------------------- */

enum ListOperation { kInsert, kReplace, kRemove };

typedef struct ListCase {
  const char* what;
  int initial[3];
  int initialLength;
  enum ListOperation operation;
  int index;
  int result;
  int expected[4];
  int expectedLength;
} ListCase;

/* Ids 10, 20, 30 are a, b, c; 99 is the new input. */
static const ListCase kListCases[] = {
    {"insert into an empty list at 5", {0}, 0, kInsert, 5, 0, {99}, 1},
    {"insert into an empty list at -1", {0}, 0, kInsert, -1, 0, {99}, 1},
    {"insert at 0", {10, 20, 30}, 3, kInsert, 0, 1, {10, 99, 20, 30}, 4},
    {"insert at 1", {10, 20, 30}, 3, kInsert, 1, 2, {10, 20, 99, 30}, 4},
    {"insert at 2", {10, 20, 30}, 3, kInsert, 2, 3, {10, 20, 30, 99}, 4},
    {"insert at -1", {10, 20, 30}, 3, kInsert, -1, 3, {10, 20, 30, 99}, 4},
    {"replace at -3", {10, 20, 30}, 3, kReplace, -3, 1, {99, 20, 30}, 3},
    {"replace at 1", {10, 20, 30}, 3, kReplace, 1, 1, {10, 99, 30}, 3},
    {"replace at 3", {10, 20, 30}, 3, kReplace, 3, 0, {10, 20, 30}, 3},
    {"remove at -1", {10, 20, 30}, 3, kRemove, -1, 1, {20, 30}, 2},
    {"remove at 2", {10, 20, 30}, 3, kRemove, 2, 1, {10, 20}, 2},
    {"remove at 3", {10, 20, 30}, 3, kRemove, 3, 0, {10, 20, 30}, 3},
    {"remove the only input", {10}, 1, kRemove, 0, 1, {0}, 0},
    {"replace in an empty list", {0}, 0, kReplace, 0, 0, {0}, 0},
    {"remove from an empty list", {0}, 0, kRemove, 0, 0, {0}, 0},
};

/* Whether the list from `m_inputs` holds exactly `ids`, linked both ways. */
static int ListIs(const EffectObject* e, const int* ids, int length) {
  const InputNodeRecord* previous = NULL;
  const InputNodeRecord* node = e->inputs;
  int i = 0;
  for (; node != NULL && i < length; node = node->next, ++i) {
    if (node->id != ids[i] || node->prev != previous) return 0;
    previous = node;
  }
  return node == NULL && i == length;
}

static void CheckInputList(EffectObject* e) {
  size_t c = 0;
  for (c = 0; c < sizeof kListCases / sizeof kListCases[0]; ++c) {
    const ListCase* test = &kListCases[c];
    int result = -1;
    int i = 0;
    Reset(e);
    for (i = 0; i < test->initialLength; ++i) InsertInput(e, -1, test->initial[i]);
    switch (test->operation) {
      case kInsert:
        result = InsertInput(e, test->index, 99);
        break;
      case kReplace:
        result = ReplaceInput(e, test->index, 99);
        break;
      case kRemove:
        result = RemoveInput(e, test->index);
        break;
    }
    Check(result == test->result, "%s returns %d", test->what, result);
    Check(ListIs(e, test->expected, test->expectedLength) && GetInputCount(e) == test->expectedLength,
          "%s leaves another list", test->what);
  }
  Reset(e);
}

/* ---- Settings --------------------------------------------------------------------- */

static void CheckSettingRecord(const SettingRecord* setting, int count, int index) {
  if (setting->type == 0) {
    Check(setting->name[0] == 0 && setting->displayName[0] == 0 && setting->paramA == -1 && setting->paramB == -1 &&
              setting->data == NULL && setting->count == 0,
          "input %d of %d: an empty setting is not empty", index, count);
    return;
  }
  Check(
      setting->type == 3 && setting->paramA == 0 && setting->paramB == 0 && setting->count > 0 && setting->data != NULL,
      "input %d of %d: type %d, parameters %d %d, %d keyframes", index, count, setting->type, setting->paramA,
      setting->paramB, setting->count);
  Check(strcmp(setting->name, "KeyFrames") == 0 && StartsZeroFilled(setting->name, 9, 256) &&
            strcmp(setting->displayName, "Key Frames") == 0 && StartsZeroFilled(setting->displayName, 10, 256),
        "input %d of %d: names \"%.20s\", \"%.20s\"", index, count, setting->name, setting->displayName);
}

/* Slot 21 called directly gives the keyframes the settings hold. The array belongs to
   the caller; the DLL allocated it with msvcrt.dll's malloc, as this program's free
   releases. */
static void CheckDirectKeyFrames(EffectObject* e, const SettingRecord* setting, int count, int index) {
  int n = -1;
  KeyFrameRecord* frames = GenerateKeyFrames(e, index, count, &n);
  if (setting->type == 0) {
    Check(frames == NULL || n <= 0, "input %d of %d: keyframes only when called directly", index, count);
  } else {
    Check(frames != NULL && n == setting->count && memcmp(frames, setting->data, sizeof *frames * (size_t)n) == 0,
          "input %d of %d: settings differ from GenerateKeyFrames", index, count);
  }
  free(frames);
}

static void CheckSettings(EffectObject* e, FILE* keyframes) {
  const char* name = g_subject;
  int i = 0;
  int n = 0;
  for (i = 0; i < kKeyFrameBitsCounts; ++i) {
    const int count = KeyFrameBitsCount(i);
    const SettingRecord* settings = GetSettingsFor(e, count, &n);
    int index = 0;
    Check(settings != NULL && n == count, "GetSettingsFor(%d) gives %d settings", count, n);
    if (settings == NULL || n != count) continue;
    Check(e->settings == settings && e->settingsCount == count, "settings for %d not kept", count);
    Check(GetSettingsFor(e, count, &n) == settings && n == count, "settings for %d rebuilt", count);
    for (index = 0; index < count; ++index) {
      const SettingRecord* setting = &settings[index];
      CheckSettingRecord(setting, count, index);
      if (count <= kKeyFrameBitsSmallCounts) CheckDirectKeyFrames(e, setting, count, index);
      Check(
          WriteKeyFrameBits(keyframes, name, count, index, setting->data, setting->type == 3 ? setting->count : 0) == 0,
          "cannot write keyframes");
    }
  }

  {
    const SettingRecord* kept = e->settings;
    n = 1;
    Check(GetSettingsFor(e, 0, &n) == NULL && n == 0, "GetSettingsFor(0)");
    Check(GetSettingsFor(e, -3, &n) == NULL && n == -3, "GetSettingsFor(-3)");
    Check(e->settings == kept, "a count below 1 replaced the kept settings");
  }

  /* GetSettings builds for the list's length, and keeps what it built. */
  for (i = 0; i < 7; ++i) InsertInput(e, -1, i);
  {
    const SettingRecord* settings = GetSettings(e, &n);
    Check(settings != NULL && n == 7 && e->settingsCount == 7, "GetSettings of 7 inputs gives %d", n);
    Check(GetSettings(e, &n) == settings && GetSettingsFor(e, 7, &n) == settings, "settings for 7 rebuilt");
    Reset(e);
    for (i = 0; i < 7; ++i) InsertInput(e, 0, i);
    Check(GetSettings(e, &n) == settings, "a new list of the same length rebuilt the settings");
  }
  Reset(e);
}

/* ---- Object lifetime -------------------------------------------------------------- */

/* Private memory committed by this process (PagefileUsage; Wine reports its anonymous
   resident pages there, and no PrivateUsage). */
static long PrivateBytes(void) {
  PROCESS_MEMORY_COUNTERS counters;
  memset(&counters, 0, sizeof counters);
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return (long)counters.PagefileUsage;
}

enum { kLifetimeCycles = 20000 };
/* Growth that tells a leak from the heap's own slack: a leaked object alone costs at
   least 32 bytes a cycle, 640 KB over the cycles. */
static const long kLeakBytes = 320 * 1024;
/* The figures printed at the end: the most memory kept over the cycles of releasing
   objects, and the least kept over those that destroy without freeing. */
static long g_mostKeptWhenFreed = LONG_MIN;
static long g_leastKeptWhenNotFreed = LONG_MAX;

/* The memory kept since `before`, also noted for the figures. */
static long Kept(long before, int freed) {
  const long kept = PrivateBytes() - before;
  if (freed && kept > g_mostKeptWhenFreed) g_mostKeptWhenFreed = kept;
  if (!freed && kept < g_leastKeptWhenNotFreed) g_leastKeptWhenNotFreed = kept;
  return kept;
}

/* An object with three inputs and its settings built. */
static EffectObject* UsedObject(const Plugin* plugin) {
  EffectObject* e = plugin->createEffect();
  int n = 0;
  InsertInput(e, -1, 1);
  InsertInput(e, -1, 2);
  InsertInput(e, -1, 3);
  GetSettings(e, &n);
  return e;
}

/* Slot 11 destroys; with bit 0 it frees as well, and Release frees through it. */
static void CheckLifetime(const Plugin* plugin) {
  static EffectObject* destroyed[kLifetimeCycles];
  long before = 0;
  long kept = 0;
  int i = 0;

  EffectObject* e = UsedObject(plugin);
  Check(DeletingDestructor(e, 1) == e, "the deleting destructor does not return its object");
  Release(UsedObject(plugin)); /* the heap's first growth, before measuring */

  before = PrivateBytes();
  for (i = 0; i < kLifetimeCycles; ++i) Release(UsedObject(plugin));
  kept = Kept(before, 1);
  Check(kept < kLeakBytes, "Release leaks: %ld bytes kept", kept);

  before = PrivateBytes();
  for (i = 0; i < kLifetimeCycles; ++i) DeletingDestructor(UsedObject(plugin), 1);
  kept = Kept(before, 1);
  Check(kept < kLeakBytes, "the deleting destructor with bit 0 leaks: %ld bytes kept", kept);

  /* Without bit 0 the inputs and settings go, the object's memory stays: the caller
     frees it (from msvcrt.dll's heap, which the DLL shares with this program). */
  before = PrivateBytes();
  for (i = 0; i < kLifetimeCycles; ++i) {
    destroyed[i] = UsedObject(plugin);
    if (DeletingDestructor(destroyed[i], 0) != destroyed[i]) break;
  }
  Check(i == kLifetimeCycles, "the destructor does not return its object");
  kept = Kept(before, 0);
  Check(kept >= kLeakBytes, "the destructor without bit 0 freed the object: %ld bytes kept", kept);
  while (i > 0) free(destroyed[--i]);
}

/* A thread started while the DLL is loaded is announced to it (thread attach); the
   display name still comes from the DLL's own string table, on that thread too. */
typedef struct DisplayNameJob {
  EffectObject* effect;
  char text[64];
  int length;
} DisplayNameJob;

static DWORD WINAPI ReadDisplayName(LPVOID param) {
  DisplayNameJob* job = (DisplayNameJob*)param;
  job->length = GetDisplayName(job->effect, job->text, sizeof job->text);
  return 0;
}

static void CheckThreadAttach(EffectObject* e, const char* name) {
  DisplayNameJob job;
  HANDLE thread = NULL;
  char text[64];
  memset(&job, 0, sizeof job);
  job.effect = e;
  thread = CreateThread(NULL, 0, ReadDisplayName, &job, 0, NULL);
  Check(thread != NULL, "CreateThread failed");
  if (thread == NULL) return;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  Check(job.length == (int)strlen(name) && strcmp(job.text, name) == 0, "display name on a new thread: \"%s\"",
        job.text);
  Check(GetDisplayName(e, text, sizeof text) == (int)strlen(name) && strcmp(text, name) == 0,
        "display name after a thread: \"%s\"", text);
}

/* ---- All plug-ins together -------------------------------------------------------- */

enum { kTogetherCycles = 20, kMaxPlugins = 32 };

static void CheckAllTogether(Plugin* plugins, int count) {
  EffectObject* effects[kMaxPlugins];
  int cycle = 0;
  int p = 0;
  g_subject = "all plug-ins together";
  for (cycle = 0; cycle < kTogetherCycles; ++cycle) {
    for (p = 0; p < count; ++p) {
      effects[p] = LoadPlugin(&plugins[p]) ? plugins[p].createEffect() : NULL;
      Check(GetModuleHandleA(plugins[p].path) == plugins[p].module, "cycle %d: %s not found by its path", cycle,
            plugins[p].facts->name);
    }
    for (p = 0; p < count; ++p) {
      char text[64];
      int n = 0;
      if (effects[p] == NULL) continue;
      Check(GetDisplayName(effects[p], text, sizeof text) > 0 && strcmp(text, plugins[p].facts->name) == 0,
            "cycle %d: %s shows \"%s\"", cycle, plugins[p].facts->name, text);
      Check(GetSettingsFor(effects[p], plugins[p].facts->minInputs, &n) != NULL, "cycle %d: %s builds nothing", cycle,
            plugins[p].facts->name);
    }
    for (p = 0; p < count; ++p) {
      if (effects[p] != NULL) Release(effects[p]);
      if (plugins[p].module != NULL) FreeLibrary(plugins[p].module);
    }
    for (p = 0; p < count; ++p) {
      Check(GetModuleHandleA(plugins[p].path) == NULL, "cycle %d: %s still loaded", cycle, plugins[p].facts->name);
    }
  }
}

int main(int argc, char** argv) {
  Plugin plugins[kMaxPlugins];
  FILE* keyframes = NULL;
  int count = argc - 2;
  int p = 0;
  if (argc < 3 || count > kMaxPlugins) {
    fprintf(stderr, "usage: plugin_host KEYFRAMES_OUT DLL... (at most %d)\n", kMaxPlugins);
    return 2;
  }
  memset(plugins, 0, sizeof plugins);
  for (p = 0; p < count; ++p) {
    plugins[p].path = argv[p + 2];
    plugins[p].facts = FactsOfPath(argv[p + 2]);
    if (plugins[p].facts == NULL) {
      fprintf(stderr, "plugin_host: %s is named after no template\n", argv[p + 2]);
      return 2;
    }
  }
  keyframes = fopen(argv[1], "wb");
  if (keyframes == NULL) {
    fprintf(stderr, "plugin_host: cannot write %s\n", argv[1]);
    return 2;
  }

  for (p = 0; p < count; ++p) {
    Plugin* plugin = &plugins[p];
    EffectObject* effect = NULL;
    g_subject = plugin->facts->name;
    if (!LoadPlugin(plugin)) continue;
    CheckExports(plugin);
    CheckStringTable(plugin);
    effect = plugin->createEffect();
    CheckFreshObject(effect, plugin->facts);
    CheckHostValues(effect);
    CheckInputList(effect);
    CheckSettings(effect, keyframes);
    CheckThreadAttach(effect, plugin->facts->name);
    Release(effect);
    CheckLifetime(plugin);
    Check(FreeLibrary(plugin->module), "FreeLibrary failed");
  }
  CheckAllTogether(plugins, count);

  g_subject = argv[1];
  Check(fclose(keyframes) == 0, "cannot write the keyframes");
  if (g_mostKeptWhenFreed != LONG_MIN) {
    printf("plugin_host: memory kept over %d objects: at most %ld bytes when freed, at least %ld when not\n",
           kLifetimeCycles, g_mostKeptWhenFreed, g_leastKeptWhenNotFreed);
  }
  printf("plugin_host: %d plug-ins, %d checks passed, %d failed\n", count, g_passed, g_failed);
  return g_failed == 0 ? 0 : 1;
}
