#pragma once

// Whether the framework could open the X display that its windows would go to. Without one,
// its window system is unusable and the first window would crash the program. The
// framework makes its window system once, on first use; this is that use.
bool canOpenXDisplay();
