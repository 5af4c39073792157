// Dialog units, the measure of the dialog's template: a quarter of the
// dialog font's average character width across, an eighth of its height
// down, so that the layout grows and shrinks with the font.
#pragma once

#include <QFont>
#include <QRect>

namespace quell::hid::gui {

struct DialogBaseUnits {
    int cx = 0;  // average character width, pixels
    int cy = 0;  // character cell height, pixels
};

// a × b / c rounded to the nearest integer, halves away from zero, with a
// wide intermediate product: the platform's MulDiv, which its dialog-unit
// conversion uses.
int mul_div(int a, int b, int c);

// The base units of a font as the platform takes them for a dialog: the
// width of the 52 letters A-Z a-z over 52, rounded to the nearest pixel
// (halves up), and the height of the character cell.
DialogBaseUnits dialog_base_units(const QFont& font);

// A rectangle of the template (x, y, width, height in dialog units) in pixels.
QRect map_dialog_rect(const QRect& units, const DialogBaseUnits& base);

}  // namespace quell::hid::gui
