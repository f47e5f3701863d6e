#include "platform/windows/DllSearch.h"

#include <windows.h>

namespace Platform::Windows {

bool LoadLibrariesFromSystemFolderOnly() {
    return SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
}

} // namespace Platform::Windows
