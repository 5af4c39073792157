// Keys that reach the dialog: the Shift+F6 chord that reveals the
// engineering buttons wherever the focus is, the keys that do not, and
// Escape, Enter and the close box ending the dialog.

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include "hidprog/gui/tests/dialog_fixture.h"

using namespace quell::hid::guitest;

namespace {

struct ButtonState {
    bool visible;
    bool enabled;
    bool operator==(const ButtonState&) const = default;
};

QMap<int, ButtonState> button_states(const CIspDlg& dlg) {
    QMap<int, ButtonState> states;
    for (int id : kOperationButtons) {
        const QPushButton* b = button(dlg, id);
        states[id] = {b->isVisible(), b->isEnabled()};
    }
    return states;
}

// Gives the focus to the named control, or to none ("").
void focus(CIspDlg& dlg, const QString& name) {
    if (name.isEmpty()) {
        if (QWidget* w = QApplication::focusWidget()) w->clearFocus();
        return;
    }
    dlg.findChild<QWidget*>(name)->setFocus(Qt::MouseFocusReason);
}

// Where a key typed now lands: the focused control, or the dialog.
QWidget* key_target(CIspDlg& dlg) {
    QWidget* w = QApplication::focusWidget();
    return w != nullptr ? w : &dlg;
}

}  // namespace

Q_DECLARE_METATYPE(Qt::Key)

class KeysTests : public QObject {
    Q_OBJECT

private slots:
    void chord_reveals_the_six_engineering_buttons_wherever_the_focus_is_data();
    void chord_reveals_the_six_engineering_buttons_wherever_the_focus_is();
    void chord_pressed_again_changes_nothing();
    void other_keys_reveal_nothing_data();
    void other_keys_reveal_nothing();
    void chord_in_another_window_reveals_nothing();
    void bracket_disables_and_enables_the_nine_buttons_leaving_visibility_data();
    void bracket_disables_and_enables_the_nine_buttons_leaving_visibility();
    void escape_enter_and_the_close_box_end_the_dialog_data();
    void escape_enter_and_the_close_box_end_the_dialog();
};

void KeysTests::chord_reveals_the_six_engineering_buttons_wherever_the_focus_is_data() {
    QTest::addColumn<QString>("focus");
    QTest::newRow("no control focused") << "";
    QTest::newRow("Open File focused") << "id1011";
    QTest::newRow("Auto Update focused") << "id1012";
    QTest::newRow("the path box focused") << "id1010";
}

void KeysTests::chord_reveals_the_six_engineering_buttons_wherever_the_focus_is() {
    QFETCH(QString, focus);
    auto dlg = shown_dialog();
    QVERIFY(dlg);
    ::focus(*dlg, focus);
    QTest::keyClick(key_target(*dlg), Qt::Key_F6, Qt::ShiftModifier);

    for (int id : kEngineeringButtons) {
        QVERIFY2(button(*dlg, id)->isVisible(), qPrintable(QString::number(id)));
        QVERIFY2(button(*dlg, id)->isEnabled(), qPrintable(QString::number(id)));
    }
    QStringList expected{"fileLabel", "id1010", "crcLabel", "id1008", "id1017",
                         "id1006",    "notice", "id1011",   "id1012", "id1000",
                         "id1005",    "id1001", "id1003",   "id1002", "id1015"};
    expected.sort();
    // Read Protect, the combo box and "Select IC: " stay hidden.
    QCOMPARE(visible_controls(*dlg), expected);
    QVERIFY(!button(*dlg, 1014)->isEnabled());
}

void KeysTests::chord_pressed_again_changes_nothing() {
    auto dlg = shown_dialog();
    QVERIFY(dlg);
    QTest::keyClick(dlg.get(), Qt::Key_F6, Qt::ShiftModifier);
    QVERIFY(button(*dlg, 1000)->isVisible());
    const auto once = button_states(*dlg);
    const QStringList visible = visible_controls(*dlg);
    QTest::keyClick(key_target(*dlg), Qt::Key_F6, Qt::ShiftModifier);
    QCOMPARE(button_states(*dlg), once);
    QCOMPARE(visible_controls(*dlg), visible);
}

void KeysTests::other_keys_reveal_nothing_data() {
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("focus");
    QTest::newRow("F6 alone") << Qt::Key_F6 << Qt::KeyboardModifiers() << "";
    QTest::newRow("F6 alone, Open File focused")
        << Qt::Key_F6 << Qt::KeyboardModifiers() << "id1011";
    QTest::newRow("Shift+F5") << Qt::Key_F5 << Qt::KeyboardModifiers(Qt::ShiftModifier) << "";
    QTest::newRow("Shift+F7, the path box focused")
        << Qt::Key_F7 << Qt::KeyboardModifiers(Qt::ShiftModifier) << "id1010";
    QTest::newRow("Ctrl+F6") << Qt::Key_F6 << Qt::KeyboardModifiers(Qt::ControlModifier) << "";
    QTest::newRow("Alt+F6") << Qt::Key_F6 << Qt::KeyboardModifiers(Qt::AltModifier) << "";
}

void KeysTests::other_keys_reveal_nothing() {
    QFETCH(Qt::Key, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, focus);
    auto dlg = shown_dialog();
    QVERIFY(dlg);
    const auto before = button_states(*dlg);
    const QStringList visible = visible_controls(*dlg);
    ::focus(*dlg, focus);
    QTest::keyClick(key_target(*dlg), key, modifiers);
    QCOMPARE(button_states(*dlg), before);
    QCOMPARE(visible_controls(*dlg), visible);
    QVERIFY(dlg->isVisible());
}

void KeysTests::chord_in_another_window_reveals_nothing() {
    auto dlg = shown_dialog();
    QVERIFY(dlg);
    QWidget other;
    other.setFocusPolicy(Qt::StrongFocus);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    other.setFocus();
    QTest::keyClick(&other, Qt::Key_F6, Qt::ShiftModifier);
    QVERIFY(!button(*dlg, 1000)->isVisible());

    // Back in the dialog the chord works again.
    dlg->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
    QTest::keyClick(key_target(*dlg), Qt::Key_F6, Qt::ShiftModifier);
    QVERIFY(button(*dlg, 1000)->isVisible());
}

void KeysTests::bracket_disables_and_enables_the_nine_buttons_leaving_visibility_data() {
    QTest::addColumn<bool>("revealed");
    QTest::newRow("plain layout") << false;
    QTest::newRow("engineering layout") << true;
}

void KeysTests::bracket_disables_and_enables_the_nine_buttons_leaving_visibility() {
    QFETCH(bool, revealed);
    auto dlg = shown_dialog();
    QVERIFY(dlg);
    if (revealed) QTest::keyClick(dlg.get(), Qt::Key_F6, Qt::ShiftModifier);
    const QStringList visible = visible_controls(*dlg);

    dlg->DisableOperationButtons();
    for (int id : kOperationButtons) QVERIFY(!button(*dlg, id)->isEnabled());
    QCOMPARE(visible_controls(*dlg), visible);

    dlg->EnableOperationButtons();
    for (int id : kOperationButtons) QVERIFY(button(*dlg, id)->isEnabled());
    // Read Protect is enabled from now on, though still hidden.
    QVERIFY(!button(*dlg, 1014)->isVisible());
    QCOMPARE(visible_controls(*dlg), visible);
}

void KeysTests::escape_enter_and_the_close_box_end_the_dialog_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("result");
    QTest::newRow("Escape") << "escape"
                            << "" << int(QDialog::Rejected);
    QTest::newRow("Escape, Auto Update focused") << "escape"
                                                 << "id1012" << int(QDialog::Rejected);
    QTest::newRow("Enter, no control focused") << "enter"
                                               << "" << int(QDialog::Accepted);
    QTest::newRow("Enter, the path box focused") << "enter"
                                                 << "id1010" << int(QDialog::Accepted);
    QTest::newRow("keypad Enter, no control focused") << "keypad enter"
                                                      << "" << int(QDialog::Accepted);
    QTest::newRow("the close box") << "close"
                                   << "" << int(QDialog::Rejected);
}

void KeysTests::escape_enter_and_the_close_box_end_the_dialog() {
    QFETCH(QString, how);
    QFETCH(QString, focus);
    QFETCH(int, result);
    auto dlg = shown_dialog();
    QVERIFY(dlg);
    ::focus(*dlg, focus);
    if (how == "escape") QTest::keyClick(key_target(*dlg), Qt::Key_Escape);
    if (how == "enter") QTest::keyClick(key_target(*dlg), Qt::Key_Return);
    if (how == "keypad enter") QTest::keyClick(key_target(*dlg), Qt::Key_Enter, Qt::KeypadModifier);
    if (how == "close") dlg->close();
    QVERIFY(!dlg->isVisible());
    QCOMPARE(dlg->result(), result);
}

QTEST_MAIN(KeysTests)
#include "keys_tests.moc"
