#include "platform/windows/DllSearch.h"

#include <windows.h>

namespace {

// Before every other constructor of the program: the runtime's own start-up loads libraries too (the
// stack protector seeds its guard through the system's cryptographic provider, which loads its modules
// by name), and so may the constructors of the libraries the program links.
__attribute__((constructor(101))) void RestrictLibrarySearchAtStart() {
    Platform::Windows::LoadLibrariesFromSystemFolderOnly();
}

} // namespace

namespace Platform::Windows {

bool LoadLibrariesFromSystemFolderOnly() {
    return SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
}

} // namespace Platform::Windows
