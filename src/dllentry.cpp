// The DLL links no C runtime, so this is its entry point. Loading and
// unloading need no work: every notification is answered with success.
#include <windows.h>

extern "C" BOOL WINAPI TavrelDllEntry(HINSTANCE module, DWORD reason, LPVOID reserved) {
    (void)module;
    (void)reason;
    (void)reserved;
    return TRUE;
}
