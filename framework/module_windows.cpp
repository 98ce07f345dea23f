// The platform layer in a Windows DLL: the loader's notification through DllMain and
// the DLL's own string-table resource through LoadStringA.
#include <windows.h>

#include "module.h"

int LoadModuleString(ModuleHandle module, std::uint32_t id, char* buffer, int size) {
  // LoadStringA needs room for at least the terminator; without it nothing is written.
  if (buffer == nullptr || size <= 0) return 0;
  buffer[0] = '\0';
  // A null module would name the host's executable: no library, no string.
  if (module == nullptr) return 0;
  return LoadStringA(module, id, buffer, size);
}

// Called by the loader (through the C runtime's DLL start-up code) on process and
// thread attach and detach; the module-definition file does not export it.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  return ModuleEntryPoint(module, reason, reserved);
}
