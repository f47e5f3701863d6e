/*
 * Generates the wxWidgets class information through which the panel is created by name.
 */
#include "myXRCPanel.h"

wxIMPLEMENT_DYNAMIC_CLASS(myXRCPanel, wxPanel);
