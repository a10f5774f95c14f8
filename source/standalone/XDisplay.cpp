// The framework's X11 window system is declared only with the X headers, which this file
// alone includes: their macros (None, Bool, Status...) would clash with other code.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "XDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

bool canOpenXDisplay()
{
    return juce::XWindowSystem::getInstance()->isX11Available();
}
