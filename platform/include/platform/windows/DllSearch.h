#pragma once
// Libraries that a program loads at run time come from the system folder only: never from the folder of
// the program (which the user who wrote it there can fill) nor from the current folder. A program that
// calls this (first thing in main) also links the constructor beside it, which makes the same call
// before any other constructor runs, the runtime's own included. Never linked into a library: it sets
// the search of the whole process.

namespace Platform::Windows {

// SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); false when the system refused it.
bool LoadLibrariesFromSystemFolderOnly();

} // namespace Platform::Windows
