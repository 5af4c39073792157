// The control kinds the form needs beyond Windows' own: a raised panel with
// a caption, and a shape that draws the status lamp. Each is a window class
// of this program, registered once.
#pragma once

#include <windows.h>

namespace quell::uart::win32gui {

inline constexpr const char* kPanelClass = "TPanel";
inline constexpr const char* kShapeClass = "TShape";

// The lamp's colours, as the toolkit's clSilver and clLime.
inline constexpr COLORREF kClSilver = RGB(0xC0, 0xC0, 0xC0);
inline constexpr COLORREF kClLime = RGB(0x00, 0xFF, 0x00);

// Registers both classes; false when Windows would not.
bool register_control_classes(HINSTANCE instance);

// A panel hands what its children send (clicks, colour requests) on to its
// own parent, so the form sees them as from its own children.
//
// A shape's fill colour: set, and the shape repainted at once.
void set_shape_colour(HWND shape, COLORREF colour);
COLORREF shape_colour(HWND shape);

}  // namespace quell::uart::win32gui
