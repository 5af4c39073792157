#include "uartprog/gui/controls.h"

#include <QLabel>
#include <QPainter>

#include <algorithm>

namespace {

int text_width(const QLabel* label) {
    return label->fontMetrics().horizontalAdvance(label->text());
}

}  // namespace

void fit_label(QLabel* label) {
    label->resize(std::max(label->width(), text_width(label)), label->height());
}

TPanel::TPanel(QWidget* parent, QString caption) : QFrame(parent), caption_(std::move(caption)) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
}

void TPanel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (caption_.trimmed().isEmpty()) return;
    QPainter painter(this);
    painter.drawText(contentsRect(), Qt::AlignCenter, caption_);
}

TLabeledEdit::TLabeledEdit(QWidget* parent) : QLineEdit(parent), label_(new QLabel(parent)) {
    label_->setObjectName(QStringLiteral("EditLabel"));
    label_->setBuddy(this);
    setReadOnly(true);
}

void TLabeledEdit::place_label(int label_width, int label_height, int spacing) {
    label_width = std::max(label_width, text_width(label_));
    label_->setGeometry(x() - label_width - spacing, y() + (height() - label_height) / 2,
                        label_width, label_height);
}

TShape::TShape(QWidget* parent) : QWidget(parent), brush_(kClSilver) {}

void TShape::set_brush_color(const QColor& colour) {
    if (colour == brush_) return;
    brush_ = colour;
    update();
}

void TShape::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(brush_);
    const int diameter = std::min(width(), height());
    const QRectF circle((width() - diameter) / 2.0 + 0.5, (height() - diameter) / 2.0 + 0.5,
                        diameter - 1.0, diameter - 1.0);
    painter.drawEllipse(circle);
}
