// The control kinds the window needs beyond Qt's own: a raised panel with
// a caption, an edit with its label to the left, and a shape that draws the
// status lamp.
#pragma once

#include <QColor>
#include <QFrame>
#include <QLineEdit>
#include <QString>
#include <QWidget>

class QLabel;

// A raised panel whose caption is drawn in its centre.
class TPanel : public QFrame {
    Q_OBJECT
public:
    explicit TPanel(QWidget* parent, QString caption = QString());
    const QString& caption() const { return caption_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString caption_;
};

// A read-only line edit with its label on its left, a few pixels away.
class TLabeledEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TLabeledEdit(QWidget* parent);
    QLabel* EditLabel() const { return label_; }
    // Places the label to the left of the box, spacing pixels away, centred
    // on the box's height.
    void place_label(int label_width, int label_height, int spacing);

private:
    QLabel* label_;
};

// A circle filled with one colour and outlined in black.
class TShape : public QWidget {
    Q_OBJECT
public:
    explicit TShape(QWidget* parent);
    QColor brush_color() const { return brush_; }
    void set_brush_color(const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor brush_;
};

// The colours of the lamp, as the toolkit's clSilver and clLime.
inline const QColor kClSilver{0xC0, 0xC0, 0xC0};
inline const QColor kClLime{0x00, 0xFF, 0x00};

// Widens a label that its text does not fit: the layout's widths are those
// of the original font, and a wider one here must not cut the text.
void fit_label(QLabel* label);
