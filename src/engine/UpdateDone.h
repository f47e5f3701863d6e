// How the update engine tells the application that an update has been verified.
#pragma once

// Defined by the program that links the engine (the application forwards it to its main window); called
// once per verified update, on the GUI thread.
void UpdateDone();
