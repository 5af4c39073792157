#include "hidprog/gui/dialog_units.h"

#include <QFontMetrics>
#include <QString>

#include <cstdint>

namespace quell::hid::gui {

int mul_div(int a, int b, int c) {
    const std::int64_t product = static_cast<std::int64_t>(a) * b;
    const std::int64_t half = (c < 0 ? -c : c) / 2;
    const bool negative = (product < 0) != (c < 0);
    const std::int64_t magnitude = ((product < 0 ? -product : product) + half) / (c < 0 ? -c : c);
    return static_cast<int>(negative ? -magnitude : magnitude);
}

DialogBaseUnits dialog_base_units(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Over 26, then halved with rounding: the platform's own way to
    // round the width of 52 letters to a whole pixel.
    return {(letters / 26 + 1) / 2, metrics.height()};
}

QRect map_dialog_rect(const QRect& units, const DialogBaseUnits& base) {
    return {mul_div(units.x(), base.cx, 4), mul_div(units.y(), base.cy, 8),
            mul_div(units.width(), base.cx, 4), mul_div(units.height(), base.cy, 8)};
}

}  // namespace quell::hid::gui
