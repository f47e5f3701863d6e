#pragma once
// Libraries that a program loads at run time come from the system folder only: never from the folder of
// the program (which the user who wrote it there can fill) nor from the current folder. Called first
// thing in every Windows program, before anything can load a library.

namespace Platform::Windows {

// SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); false when the system refused it.
bool LoadLibrariesFromSystemFolderOnly();

} // namespace Platform::Windows
