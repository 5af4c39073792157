// The window as it comes up: its controls, their places, fonts and tab
// order, the port it preselects and what it writes to its settings file.

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include "uartprog/gui/tests/form_fixture.h"

using quell::QUELLARD;
using quell::QUELLINE;
using namespace quell::uart::guitest;

Q_DECLARE_METATYPE(std::optional<QByteArray>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

int scaled(const QWidget& w, int pixels) { return qRound(pixels * w.logicalDpiY() / 120.0); }

QRect scaled(const QWidget& w, int left, int top, int width, int height) {
    return {scaled(w, left), scaled(w, top), scaled(w, width), scaled(w, height)};
}

QString widget_text(const QWidget* w) {
    if (const auto* b = qobject_cast<const QPushButton*>(w)) return b->text();
    if (const auto* l = qobject_cast<const QLabel*>(w)) return l->text();
    if (const auto* e = qobject_cast<const QLineEdit*>(w)) return e->text();
    if (const auto* p = qobject_cast<const TPanel*>(w)) return p->caption();
    if (const auto* m = qobject_cast<const QPlainTextEdit*>(w)) return m->toPlainText();
    if (const auto* c = qobject_cast<const QComboBox*>(w)) return c->currentText();
    return {};
}

void write_file(const QString& path, const QByteArray& content) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

}  // namespace

class StartupTests : public QObject {
    Q_OBJECT

private slots:
    // The user's configuration folder is one of this run's own, so that
    // runs side by side (and the user's real one) stay apart.
    void initTestCase() {
        QVERIFY(config_home_.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_home_.path()));
        const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        QVERIFY2(config.startsWith(config_home_.path()), qPrintable(config));
    }

    void every_control_has_its_name_kind_parent_place_and_text_data();
    void every_control_has_its_name_kind_parent_place_and_text();
    void labelled_edits_are_read_only_with_their_label_on_the_left_data();
    void labelled_edits_are_read_only_with_their_label_on_the_left();
    void caption_and_title_label_name_the_part_of_the_build_data();
    void caption_and_title_label_name_the_part_of_the_build();
    void lamp_is_a_silver_circle_at_start();
    void fonts_are_the_nearest_installed_families_at_the_layout_heights_data();
    void fonts_are_the_nearest_installed_families_at_the_layout_heights();
    void log_is_read_only_with_both_scroll_bars_and_no_wrapping();
    void close_button_lies_over_panel1_but_belongs_to_the_window();
    void tab_goes_through_the_controls_in_the_layout_order();
    void window_has_the_layout_outer_size_and_is_centred_on_the_screen();
    void remembered_port_is_preselected_when_listed_data();
    void remembered_port_is_preselected_when_listed();
    void unreadable_settings_file_gives_com1_without_a_message_data();
    void unreadable_settings_file_gives_com1_without_a_message();
    void port_list_rows_have_the_layout_item_height();
    void selected_port_is_written_at_destroy_only_when_it_differs_data();
    void selected_port_is_written_at_destroy_only_when_it_differs();
    void command_line_ports_follow_the_system_ports_and_the_simulated_one_is_selected();
    void simulated_port_is_never_remembered();
    void close_button_closes_the_window_and_saves_the_selection();
    void settings_file_moves_to_the_config_folder_when_the_program_folder_is_not_writable();
    void read_only_settings_beside_the_program_still_give_the_remembered_port_data();
    void read_only_settings_beside_the_program_still_give_the_remembered_port();
    void each_program_is_bound_to_its_part_data();
    void each_program_is_bound_to_its_part();

private:  // NOLINT(readability-redundant-access-specifiers): ends the slots for moc
    QTemporaryDir config_home_;
};

void StartupTests::every_control_has_its_name_kind_parent_place_and_text_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("place");  // at 120 dpi
    QTest::addColumn<QString>("text");
    // Labels size themselves to their text: at least the layout's width.
    QTest::addColumn<bool>("grows_with_text");

    auto row = [](const char* name, const char* kind, const char* parent, QRect place,
                  const char* text, bool grows = false) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(kind)
                            << QString::fromLatin1(parent) << place << QString::fromLatin1(text)
                            << grows;
    };
    row("Panel2", "TPanel", "MainForm", {551, 39, 149, 90}, "");
    row("Label1", "QLabel", "Panel2", {20, 20, 93, 16}, "Select ComPort", true);
    row("cb_com", "QComboBox", "Panel2", {20, 44, 109, 24}, "");
    row("MemoLog", "QPlainTextEdit", "MainForm", {49, 226, 858, 376}, "");
    row("Button1", "QPushButton", "MainForm", {49, 610, 41, 31}, "clr");
    row("Panel1", "TPanel", "MainForm", {49, 49, 454, 80}, " ");
    row("bt_load_bin", "QPushButton", "Panel1", {20, 20, 90, 30}, "Load Bin");
    row("bt_uart_burn", "QPushButton", "Panel1", {158, 20, 89, 30}, "Uart Burn");
    row("bt_close", "QPushButton", "MainForm", {364, 69, 90, 31}, "Close");
    row("bt_get_info", "QPushButton", "MainForm", {758, 89, 80, 30}, "get_info");
    row("Panel3", "TPanel", "MainForm", {49, 138, 838, 80}, " ");
    row("ed_file", "TLabeledEdit", "Panel3", {39, 10, 730, 24}, "");
    row("ed_size", "TLabeledEdit", "Panel3", {354, 44, 90, 24}, "");
    row("ed_sum", "TLabeledEdit", "Panel3", {542, 44, 89, 24}, "");
    row("bt_sync", "QPushButton", "MainForm", {857, 89, 60, 30}, "SYNC");
    row("LED", "TShape", "MainForm", {719, 89, 21, 21}, "");
    row("Label2", "QLabel", "MainForm", {551, 10, 184, 20}, "QUELLARD_uartprog", true);
    row("Label3", "QLabel", "MainForm", {768, 10, 48, 20}, "V0.02", true);
}

void StartupTests::every_control_has_its_name_kind_parent_place_and_text() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, place);
    QFETCH(QString, text);
    QFETCH(bool, grows_with_text);

    FormSetup setup;
    auto form = setup.make(QUELLARD, {});
    auto* w = form->findChild<QWidget*>(name);
    QVERIFY2(w != nullptr, qPrintable(name));
    QVERIFY2(w->inherits(kind.toLatin1().constData()), w->metaObject()->className());
    QCOMPARE(w->parentWidget()->objectName(), parent);
    const QRect expected = scaled(*form, place.x(), place.y(), place.width(), place.height());
    QCOMPARE(w->pos(), expected.topLeft());
    QCOMPARE(w->height(), expected.height());
    if (grows_with_text) {
        QVERIFY(w->width() >= expected.width());
        QVERIFY(w->width() >= w->fontMetrics().horizontalAdvance(text));
    } else {
        QCOMPARE(w->width(), expected.width());
    }
    QCOMPARE(widget_text(w), text);
    QVERIFY(w->isEnabled());
}

void StartupTests::labelled_edits_are_read_only_with_their_label_on_the_left_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("label_width");  // at 120 dpi
    QTest::newRow("ed_file") << "ed_file"
                             << "File:" << 25;
    QTest::newRow("ed_size") << "ed_size"
                             << "Size:" << 29;
    QTest::newRow("ed_sum") << "ed_sum"
                            << "CRC16: " << 48;
}

void StartupTests::labelled_edits_are_read_only_with_their_label_on_the_left() {
    QFETCH(QString, name);
    QFETCH(QString, label);
    QFETCH(int, label_width);

    FormSetup setup;
    auto form = setup.make(QUELLARD, {});
    auto* edit = form->findChild<TLabeledEdit*>(name);
    QVERIFY(edit != nullptr);
    QVERIFY(edit->isReadOnly());
    QLabel* l = edit->EditLabel();
    QCOMPARE(l->text(), label);
    QCOMPARE(l->parentWidget(), edit->parentWidget());
    QCOMPARE(l->buddy(), edit);
    // 3 pixels to the left of the box, 16 high, centred on the box.
    QCOMPARE(l->geometry().right() + 1 + scaled(*form, 3), edit->x());
    QCOMPARE(l->height(), scaled(*form, 16));
    QCOMPARE(l->y(), edit->y() + (edit->height() - l->height()) / 2);
    QVERIFY(l->width() >= scaled(*form, label_width));
    QVERIFY(l->width() >= l->fontMetrics().horizontalAdvance(label));
}

void StartupTests::caption_and_title_label_name_the_part_of_the_build_data() {
    QTest::addColumn<QString>("part");
    QTest::addColumn<QString>("caption");
    QTest::newRow("QUELLARD") << "QUELLARD"
                              << "QUELLARD_uartprog";
    QTest::newRow("QUELLINE") << "QUELLINE"
                              << "QUELLINE_uartprog";
}

void StartupTests::caption_and_title_label_name_the_part_of_the_build() {
    QFETCH(QString, part);
    QFETCH(QString, caption);
    FormSetup setup;
    auto form = setup.make(part_named(part), {});
    QCOMPARE(form->windowTitle(), caption);
    QCOMPARE(form->Label2->text(), caption);
    QCOMPARE(form->Label3->text(), QStringLiteral("V0.02"));
}

void StartupTests::lamp_is_a_silver_circle_at_start() {
    FormSetup setup;
    auto form = setup.make(QUELLARD, {});
    QCOMPARE(form->LED->brush_color(), kClSilver);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    const QImage shot = form->LED->grab().toImage();
    const QPoint centre(shot.width() / 2, shot.height() / 2);
    QCOMPARE(QColor(shot.pixel(centre)), kClSilver);
    // A circle: the corners are outside it, the border is dark.
    QVERIFY(QColor(shot.pixel(0, 0)) != kClSilver);
    QVERIFY(QColor(shot.pixel(shot.width() - 1, shot.height() - 1)) != kClSilver);
    QVERIFY(qGray(shot.pixel(centre.x(), 0)) < 128);
}

void StartupTests::fonts_are_the_nearest_installed_families_at_the_layout_heights_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("families");  // the wanted one, then its stand-ins
    QTest::addColumn<int>("height");            // character height at 120 dpi
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("fixed_pitch");
    const QStringList sans{"MS Sans Serif", "Liberation Sans"};
    const QStringList mono{"Courier New", "Liberation Mono"};
    QTest::newRow("window") << "MainForm" << sans << 14 << false << false;
    QTest::newRow("Label1 from the window") << "Label1" << sans << 14 << false << false;
    QTest::newRow("bt_uart_burn from the window") << "bt_uart_burn" << sans << 14 << false << false;
    QTest::newRow("MemoLog") << "MemoLog" << mono << 15 << false << true;
    QTest::newRow("Label2") << "Label2" << sans << 17 << true << false;
    QTest::newRow("Label3") << "Label3" << sans << 17 << true << false;
}

void StartupTests::fonts_are_the_nearest_installed_families_at_the_layout_heights() {
    QFETCH(QString, name);
    QFETCH(QStringList, families);
    QFETCH(int, height);
    QFETCH(bool, bold);
    QFETCH(bool, fixed_pitch);

    FormSetup setup;
    auto form = setup.make(QUELLARD, {});
    QWidget* w = name == form->objectName() ? form.get() : form->findChild<QWidget*>(name);
    QVERIFY(w != nullptr);
    const QFontInfo info(w->font());
    QVERIFY2(families.contains(info.family()), qPrintable(info.family()));
    QCOMPARE(info.pixelSize(), scaled(*form, height));
    QCOMPARE(info.bold(), bold);
    QCOMPARE(info.fixedPitch(), fixed_pitch);
}

void StartupTests::log_is_read_only_with_both_scroll_bars_and_no_wrapping() {
    FormSetup setup;
    auto form = setup.make(QUELLARD, {});
    QVERIFY(form->MemoLog->isReadOnly());
    QCOMPARE(form->MemoLog->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(form->MemoLog->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(form->MemoLog->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->MemoLog->setFocus();
    QTest::keyClicks(form->MemoLog, QStringLiteral("typed"));
    QCOMPARE(form->MemoLog->toPlainText(), QString());
}

void StartupTests::close_button_lies_over_panel1_but_belongs_to_the_window() {
    FormSetup setup;
    auto form = setup.make(QUELLARD, {});
    QCOMPARE(form->bt_close->parentWidget(), form.get());
    QVERIFY(form->Panel1->geometry().contains(form->bt_close->geometry()));
    QCOMPARE(form->childAt(form->bt_close->geometry().center()), form->bt_close);
}

void StartupTests::tab_goes_through_the_controls_in_the_layout_order() {
    FormSetup setup;
    auto form = setup.make(QUELLARD, {QStringLiteral("COM1")});
    form->show();
    QApplication::setActiveWindow(form.get());
    QVERIFY(QTest::qWaitForWindowActive(form.get()));

    const QList<QWidget*> order{form->cb_com,      form->MemoLog,      form->Button1,
                                form->bt_load_bin, form->bt_uart_burn, form->bt_close,
                                form->bt_get_info, form->ed_file,      form->ed_size,
                                form->ed_sum,      form->bt_sync};
    form->cb_com->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), form->cb_com);
    for (qsizetype i = 1; i <= order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* expected = order[i % order.size()];
        QVERIFY2(QApplication::focusWidget() == expected,
                 qPrintable(QStringLiteral("after Tab %1: %2, wanted %3")
                                .arg(i)
                                .arg(QApplication::focusWidget()
                                         ? QApplication::focusWidget()->objectName()
                                         : QStringLiteral("nothing"))
                                .arg(expected->objectName())));
    }
}

void StartupTests::window_has_the_layout_outer_size_and_is_centred_on_the_screen() {
    FormSetup setup;
    auto form = setup.make(QUELLARD, {});
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QTRY_COMPARE(form->frameGeometry().size(), QSize(scaled(*form, 935), scaled(*form, 692)));
    const QPoint centre = form->screen()->geometry().center();
    QVERIFY(std::abs(form->frameGeometry().center().x() - centre.x()) <= 1);
    QVERIFY(std::abs(form->frameGeometry().center().y() - centre.y()) <= 1);
    // Every control lies inside the window.
    for (QWidget* w : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w->isWindow()) continue;
        QVERIFY2(form->rect().contains(w->geometry()), qPrintable(w->objectName()));
    }
}

void StartupTests::remembered_port_is_preselected_when_listed_data() {
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<std::optional<QByteArray>>("settings");  // nothing: no file
    QTest::addColumn<QString>("selected");

    const std::optional<QByteArray> none;
    QTest::newRow("no ports: nothing selected, no error") << QStringList{} << none << QString();
    QTest::newRow("no file, COM1 listed: COM1")
        << QStringList{"COM3", "COM1"} << none << QStringLiteral("COM1");
    QTest::newRow("no file, no COM1: the first port")
        << QStringList{"COM3", "COM4"} << none << QStringLiteral("COM3");
    QTest::newRow("COM5 remembered among COM3 and COM5")
        << QStringList{"COM3", "COM5"} << std::optional(QByteArray("[Form]\nComName=COM5\n"))
        << QStringLiteral("COM5");
    QTest::newRow("com5 remembered, COM5 listed: names match exactly or not at all")
        << QStringList{"COM3", "COM5"} << std::optional(QByteArray("[Form]\nComName=com5\n"))
        << QStringLiteral("COM3");
    QTest::newRow("remembered port gone: the first port")
        << QStringList{"COM3", "COM4"} << std::optional(QByteArray("[Form]\nComName=COM9\n"))
        << QStringLiteral("COM3");
    QTest::newRow("section and key in another case: found as Windows finds them")
        << QStringList{"COM3", "COM5"} << std::optional(QByteArray("[FORM]\r\ncomname=COM5\r\n"))
        << QStringLiteral("COM5");
    QTest::newRow("file without the key: COM1")
        << QStringList{"COM3", "COM1"} << std::optional(QByteArray("[Other]\nComName=COM3\n"))
        << QStringLiteral("COM1");
    QTest::newRow("device paths") << QStringList{"/dev/ttyS0", "/dev/ttyUSB0"}
                                  << std::optional(QByteArray("[Form]\nComName=/dev/ttyUSB0\n"))
                                  << QStringLiteral("/dev/ttyUSB0");
}

void StartupTests::remembered_port_is_preselected_when_listed() {
    QFETCH(QStringList, ports);
    QFETCH(std::optional<QByteArray>, settings);
    QFETCH(QString, selected);

    FormSetup setup;
    if (settings) write_file(setup.settings_path(), *settings);
    auto form = setup.make(QUELLARD, ports);
    QCOMPARE(form->cb_com->count(), ports.size());
    for (int i = 0; i < ports.size(); ++i) QCOMPARE(form->cb_com->itemText(i), ports[i]);
    QCOMPARE(form->cb_com->currentText(), selected);
    QCOMPARE(form->cb_com->currentIndex(), selected.isEmpty() ? -1 : ports.indexOf(selected));
    QVERIFY(!form->cb_com->isEditable());
}

void StartupTests::unreadable_settings_file_gives_com1_without_a_message_data() {
    QTest::addColumn<bool>("folder");  // a folder in the file's place, else a file nobody may read
    QTest::newRow("a folder named like the file") << true;
    QTest::newRow("a file without read permission") << false;
}

void StartupTests::unreadable_settings_file_gives_com1_without_a_message() {
    QFETCH(bool, folder);
    FormSetup setup;
    const QString path = setup.settings_path();
    if (folder) {
        QVERIFY(QDir().mkpath(path));
    } else {
        write_file(path, "[Form]\nComName=COM3\n");
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        QFile probe(path);
        if (probe.open(QIODevice::ReadOnly)) QSKIP("this user reads files without read permission");
    }
    {
        auto form = setup.make(QUELLARD, {"COM3", "COM1"});
        QCOMPARE(form->cb_com->currentText(), QStringLiteral("COM1"));
        QVERIFY(form->boxes.empty());
    }
    // COM1 was kept: nothing was written over what could not be read.
    if (folder) {
        QVERIFY(QFileInfo(path).isDir());
    } else {
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(read_file(path), QByteArray("[Form]\nComName=COM3\n"));
    }
}

void StartupTests::port_list_rows_have_the_layout_item_height() {
    FormSetup setup;
    auto form = setup.make(QUELLARD, {"COM1", "COM2", "COM3"});
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QAbstractItemView* view = form->cb_com->view();
    for (int row = 0; row < form->cb_com->count(); ++row) {
        QCOMPARE(view->sizeHintForRow(row), scaled(*form, 16));
    }
    form->cb_com->showPopup();
    QTRY_VERIFY(view->isVisible());
    for (int row = 0; row < form->cb_com->count(); ++row) {
        QCOMPARE(view->visualRect(view->model()->index(row, 0)).height(), scaled(*form, 16));
    }
    form->cb_com->hidePopup();
}

void StartupTests::selected_port_is_written_at_destroy_only_when_it_differs_data() {
    QTest::addColumn<std::optional<QByteArray>>("settings");
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<QString>("choose");                 // empty: leave the selection
    QTest::addColumn<std::optional<QString>>("stored");  // nothing: no file afterwards
    QTest::addColumn<bool>("file_untouched");

    const std::optional<QByteArray> none;
    const QByteArray com5("[Form]\nComName=COM5\n");
    QTest::newRow("first start, COM1 kept: no file is made")
        << none << QStringList{"COM1"} << QString() << std::optional<QString>() << false;
    QTest::newRow("first start, COM3 chosen: COM3 written")
        << none << QStringList{"COM1", "COM3"} << QStringLiteral("COM3")
        << std::optional(QStringLiteral("COM3")) << false;
    QTest::newRow("remembered COM5 kept: file untouched")
        << std::optional(com5) << QStringList{"COM3", "COM5"} << QString()
        << std::optional(QStringLiteral("COM5")) << true;
    QTest::newRow("remembered COM5 gone: the first port written")
        << std::optional(com5) << QStringList{"COM3"} << QString()
        << std::optional(QStringLiteral("COM3")) << false;
    QTest::newRow("no ports: the empty name written")
        << std::optional(com5) << QStringList{} << QString() << std::optional(QString()) << false;
    QTest::newRow("com1 remembered, COM1 selected: names differ in case, COM1 written")
        << std::optional(QByteArray("[Form]\nComName=com1\n")) << QStringList{"COM1"} << QString()
        << std::optional(QStringLiteral("COM1")) << false;
    QTest::newRow("COM1 chosen back: written though it is the default")
        << std::optional(com5) << QStringList{"COM1", "COM5"} << QStringLiteral("COM1")
        << std::optional(QStringLiteral("COM1")) << false;
}

void StartupTests::selected_port_is_written_at_destroy_only_when_it_differs() {
    QFETCH(std::optional<QByteArray>, settings);
    QFETCH(QStringList, ports);
    QFETCH(QString, choose);
    QFETCH(std::optional<QString>, stored);
    QFETCH(bool, file_untouched);

    FormSetup setup;
    if (settings) write_file(setup.settings_path(), *settings);
    {
        auto form = setup.make(QUELLARD, ports);
        if (!choose.isEmpty()) form->cb_com->setCurrentText(choose);
        // Nothing is written before the window goes.
        QCOMPARE(read_file(setup.settings_path()), settings.value_or(QByteArray()));
    }
    QCOMPARE(QFile::exists(setup.settings_path()), stored.has_value());
    if (file_untouched) QCOMPARE(read_file(setup.settings_path()), *settings);
    if (stored) {
        const QSettings ini(setup.settings_path(), QSettings::IniFormat);
        QVERIFY(ini.contains(QStringLiteral("Form/ComName")));
        QCOMPARE(ini.value(QStringLiteral("Form/ComName")).toString(), *stored);
    }
}

void StartupTests::command_line_ports_follow_the_system_ports_and_the_simulated_one_is_selected() {
    FormSetup setup;
    write_file(setup.settings_path(), "[Form]\nComName=COM3\n");
    TMainForm::Options options;
    options.settings_path = setup.settings_path();
    options.ports = QStringList{"COM1", "COM3"};
    options.extra_ports = QStringList{"/dev/ttyACM0", "COM3"};
    options.simulated_port = QStringLiteral("/dev/pts/42");
    RecordingForm form(QUELLARD, options);
    QStringList items;
    for (int i = 0; i < form.cb_com->count(); ++i) items << form.cb_com->itemText(i);
    QCOMPARE(items, (QStringList{"COM1", "COM3", "/dev/ttyACM0", "/dev/pts/42"}));
    QCOMPARE(form.cb_com->currentText(), QStringLiteral("/dev/pts/42"));

    options.simulated_port.clear();
    RecordingForm without_sim(QUELLARD, options);
    QCOMPARE(without_sim.cb_com->currentText(), QStringLiteral("COM3"));
}

void StartupTests::simulated_port_is_never_remembered() {
    FormSetup setup;
    const QByteArray remembered("[Form]\nComName=/dev/ttyUSB0\n");
    write_file(setup.settings_path(), remembered);
    TMainForm::Options options;
    options.settings_path = setup.settings_path();
    options.ports = QStringList{"/dev/ttyUSB0"};
    options.simulated_port = QStringLiteral("/dev/pts/42");
    { RecordingForm form(QUELLARD, options); }
    QCOMPARE(read_file(setup.settings_path()), remembered);

    // A real port chosen instead is remembered as usual.
    options.ports = QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1"};
    {
        RecordingForm form(QUELLARD, options);
        form.cb_com->setCurrentText(QStringLiteral("/dev/ttyUSB1"));
    }
    const QSettings ini(setup.settings_path(), QSettings::IniFormat);
    QCOMPARE(ini.value(QStringLiteral("Form/ComName")).toString(), QStringLiteral("/dev/ttyUSB1"));
}

void StartupTests::close_button_closes_the_window_and_saves_the_selection() {
    FormSetup setup;
    auto form = setup.make(QUELLARD, {"COM1", "COM2"});
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->cb_com->setCurrentIndex(1);
    QTest::mouseClick(form->bt_close, Qt::LeftButton);
    QVERIFY(!form->isVisible());
    form.reset();
    const QSettings ini(setup.settings_path(), QSettings::IniFormat);
    QCOMPARE(ini.value(QStringLiteral("Form/ComName")).toString(), QStringLiteral("COM2"));
}

void StartupTests::
    settings_file_moves_to_the_config_folder_when_the_program_folder_is_not_writable() {
    // A folder that does not exist cannot be written, even by root.
    const QString program = QStringLiteral("/nonexistent-quell-folder/bin/uartprog-quelline");
    const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    QVERIFY(!config.isEmpty());
    QDir(config).removeRecursively();
    const TSettingsFiles files = settings_files_for(program);
    const QString own = QDir(config).filePath(QStringLiteral("uartprog-quelline.INI"));
    QCOMPARE(files.write, own);
    QCOMPARE(files.read, QStringLiteral("/nonexistent-quell-folder/bin/uartprog-quelline.INI"));

    // The window writes it there, making the folder where it is missing.
    TMainForm::Options options;
    options.executable_path = program;
    options.ports = QStringList{"COM7"};
    { RecordingForm form(QUELLINE, options); }
    const QSettings ini(own, QSettings::IniFormat);
    QCOMPARE(ini.value(QStringLiteral("Form/ComName")).toString(), QStringLiteral("COM7"));
    QCOMPARE(settings_files_for(program).read, own);
    QDir(config).removeRecursively();
}

void StartupTests::read_only_settings_beside_the_program_still_give_the_remembered_port_data() {
    // The file system's own permissions, or a check that answers "no" for
    // the program's folder (root writes read-only files all the same).
    QTest::addColumn<bool>("file_permissions");
    QTest::newRow("a check that says read-only") << false;
    QTest::newRow("read-only file and folder") << true;
}

// An installed program with a system-wide file beside it: that file gives
// the port until the user picks another one, which goes to the user's file.
void StartupTests::read_only_settings_beside_the_program_still_give_the_remembered_port() {
    QFETCH(bool, file_permissions);
    QTemporaryDir dir;
    const QString bin = dir.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    const QString program = QDir(bin).filePath(QStringLiteral("uartprog-quellard"));
    const QString beside = program + QStringLiteral(".INI");
    const QByteArray system_wide("[Form]\nComName=COM5\n");
    write_file(beside, system_wide);
    const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    const QString own = QDir(config).filePath(QStringLiteral("uartprog-quellard.INI"));
    QDir(config).removeRecursively();

    TMainForm::Options options;
    options.executable_path = program;
    options.ports = QStringList{"COM3", "COM5"};
    if (file_permissions) {
        QVERIFY(QFile::setPermissions(beside, QFileDevice::ReadOwner));
        QVERIFY(QFile::setPermissions(bin, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        if (QFileInfo(beside).isWritable()) {
            QFile::setPermissions(
                bin, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QSKIP("this user writes read-only files; the row with the check covers it");
        }
    } else {
        options.can_write = [bin](const QString& path) { return !path.startsWith(bin); };
    }
    auto restore = qScopeGuard([&] {
        QFile::setPermissions(
            bin, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QDir(config).removeRecursively();
    });

    auto select = [](TMainForm& form, const QString& port) { form.cb_com->setCurrentText(port); };
    {
        RecordingForm form(QUELLARD, options);
        QCOMPARE(form.cb_com->currentText(), QStringLiteral("COM5"));
    }
    // Kept as it was: nothing written anywhere.
    QVERIFY(!QFile::exists(own));
    QCOMPARE(read_file(beside), system_wide);
    {
        RecordingForm form(QUELLARD, options);
        select(form, QStringLiteral("COM3"));
    }
    QCOMPARE(read_file(beside), system_wide);
    QCOMPARE(QSettings(own, QSettings::IniFormat).value(QStringLiteral("Form/ComName")).toString(),
             QStringLiteral("COM3"));
    {
        // The user's file is read from now on.
        RecordingForm form(QUELLARD, options);
        QCOMPARE(form.cb_com->currentText(), QStringLiteral("COM3"));
        select(form, QStringLiteral("COM5"));
    }
    QCOMPARE(read_file(beside), system_wide);
    QCOMPARE(QSettings(own, QSettings::IniFormat).value(QStringLiteral("Form/ComName")).toString(),
             QStringLiteral("COM5"));
}

void StartupTests::each_program_is_bound_to_its_part_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("description");
    QTest::newRow("uartprog-quellard")
        << QStringLiteral(UARTPROG_QUELLARD_PATH) << "Serial programmer for the QUELLARD (64 KB)";
    QTest::newRow("uartprog-quelline")
        << QStringLiteral(UARTPROG_QUELLINE_PATH) << "Serial programmer for the QUELLINE (32 KB)";
}

void StartupTests::each_program_is_bound_to_its_part() {
    QFETCH(QString, program);
    QFETCH(QString, description);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(program, {QStringLiteral("--help")});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    QVERIFY2(out.contains(description), qPrintable(out));
    QVERIFY(out.contains(QStringLiteral("--simulate")));
    QVERIFY(out.contains(QStringLiteral("--port <PATH>")));
}

QTEST_MAIN(StartupTests)
#include "startup_tests.moc"
