// The load notification's bookkeeping, the same on every platform.
#include "module.h"

ModuleHandle g_hModule = nullptr;

int ModuleEntryPoint(ModuleHandle module, std::uint32_t reason, void* /*reserved*/) {
  if (reason == kProcessAttach || reason == kThreadAttach) g_hModule = module;
  return 1;
}
