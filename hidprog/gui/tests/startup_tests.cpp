// The dialog as it comes up: template 102's controls with their kinds,
// texts, places and states, the font they are measured in, the caption of
// each build, the picture, the icon, the fields, and the two programs.

#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cmath>

#include "hidprog/gui/dialog_units.h"
#include "hidprog/gui/isp_app.h"
#include "hidprog/gui/tests/dialog_fixture.h"

using namespace quell::hid::guitest;
using quell::hid::gui::DialogBaseUnits;

namespace {

// The template's rounding, written out: nearest pixel, halves up.
int scaled(int units, int base, int divisor) {
    return static_cast<int>(std::floor(units * base / static_cast<double>(divisor) + 0.5));
}

QRect in_pixels(const QRect& units, const DialogBaseUnits& base) {
    return {scaled(units.x(), base.cx, 4), scaled(units.y(), base.cy, 8),
            scaled(units.width(), base.cx, 4), scaled(units.height(), base.cy, 8)};
}

QString control_text(const QWidget* w) {
    if (const auto* b = qobject_cast<const QPushButton*>(w)) return b->text();
    if (const auto* l = qobject_cast<const QLabel*>(w)) return l->text();
    if (const auto* e = qobject_cast<const QPlainTextEdit*>(w)) return e->toPlainText();
    if (const auto* c = qobject_cast<const QComboBox*>(w)) return c->currentText();
    return {};
}

QString program_output(const QString& program, const QStringList& arguments, int* exit_code,
                       QString* error_output = nullptr) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(program, arguments);
    if (!p.waitForFinished(30000)) return QStringLiteral("(did not finish)");
    *exit_code = p.exitCode();
    if (error_output != nullptr) *error_output = QString::fromLocal8Bit(p.readAllStandardError());
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

}  // namespace

class StartupTests : public QObject {
    Q_OBJECT

private slots:
    void dialog_units_round_as_the_platform_does_data();
    void dialog_units_round_as_the_platform_does();
    void font_is_nine_point_ming_and_gives_the_base_units();
    void every_control_has_its_kind_text_place_and_state_data();
    void every_control_has_its_kind_text_place_and_state();
    void combo_box_holds_pelorian_with_its_list_in_the_template_height();
    void only_the_plain_layout_is_visible_at_start();
    void no_control_is_a_tab_stop();
    void dialog_has_the_template_client_size_and_no_minimise_or_maximise_box();
    void caption_names_the_part_of_the_build_data();
    void caption_names_the_part_of_the_build();
    void fields_start_empty_and_the_chip_member_takes_pelorian();
    void data_exchange_moves_the_three_fields_both_ways();
    void picture_is_a_101_by_33_bitmap_of_16_colours_drawn_unscaled();
    void icon_is_32_by_32_of_16_colours_and_is_the_window_icon();
    void win32_resources_hold_the_same_pictures_data();
    void win32_resources_hold_the_same_pictures();
    void notice_fits_its_two_lines();
    void application_name_is_the_file_name_without_its_extension_data();
    void application_name_is_the_file_name_without_its_extension();
    void application_runs_the_dialog_until_it_closes_and_returns_false();
    void each_program_is_bound_to_its_part_and_prints_its_version_data();
    void each_program_is_bound_to_its_part_and_prints_its_version();
    void wrong_simulator_switches_end_the_program_before_the_dialog_data();
    void wrong_simulator_switches_end_the_program_before_the_dialog();
};

void StartupTests::dialog_units_round_as_the_platform_does_data() {
    QTest::addColumn<QRect>("units");
    QTest::addColumn<int>("cx");
    QTest::addColumn<int>("cy");
    QTest::addColumn<QRect>("pixels");
    QTest::newRow("the picture at 6 x 12: 100.5 rounds up to 101")
        << QRect(24, 126, 67, 22) << 6 << 12 << QRect(36, 189, 101, 33);
    QTest::newRow("the dialog at 6 x 12: 232.5 rounds up to 233")
        << QRect(0, 0, 250, 155) << 6 << 12 << QRect(0, 0, 375, 233);
    QTest::newRow("a small button at 7 x 15: 87.5 and 26.25")
        << QRect(17, 90, 50, 14) << 7 << 15 << QRect(30, 169, 88, 26);
    QTest::newRow("below a half rounds down at 5 x 13: 6.5 up, 1.625 up, 0.25 down")
        << QRect(5, 1, 1, 0) << 5 << 13 << QRect(6, 2, 1, 0);
}

void StartupTests::dialog_units_round_as_the_platform_does() {
    QFETCH(QRect, units);
    QFETCH(int, cx);
    QFETCH(int, cy);
    QFETCH(QRect, pixels);
    QCOMPARE(quell::hid::gui::map_dialog_rect(units, {cx, cy}), pixels);
}

void StartupTests::font_is_nine_point_ming_and_gives_the_base_units() {
    CIspDlg dlg(quell::QUELLARD);
    const QFontInfo info(dlg.font());
    const QString family = info.family();
    const bool ming = family == QStringLiteral("新細明體") ||
                      family == QStringLiteral("PMingLiU") ||
                      family.startsWith(QStringLiteral("AR PL UMing"));
    QVERIFY2(ming,
             qPrintable(QStringLiteral("got %1; is fonts-arphic-uming installed?").arg(family)));
    QCOMPARE(info.pointSize(), 9);
    qInfo("dialog font: %s, %d pt, %d px", qPrintable(family), info.pointSize(), info.pixelSize());

    // Every control is drawn in the dialog's font, and the base units are
    // that font's: the mean width of the 52 letters, rounded, and its height.
    const QFontMetrics metrics(dlg.font());
    const double letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    QCOMPARE(dlg.base_units().cx, static_cast<int>(std::floor(letters / 52.0 + 0.5)));
    QCOMPARE(dlg.base_units().cy, metrics.height());
    for (const QWidget* w : dlg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        QCOMPARE(QFontInfo(w->font()).family(), family);
    }
    // The Ming face at 9 points on a 96 dpi screen has the base units of the
    // face it stands in for, 6 by 12, so the layout keeps its proportions.
    if (dlg.logicalDpiY() == 96 && family.startsWith(QStringLiteral("AR PL UMing"))) {
        QCOMPARE(dlg.base_units().cx, 6);
        QCOMPARE(dlg.base_units().cy, 12);
    }
}

void StartupTests::every_control_has_its_kind_text_place_and_state_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("units");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("enabled");
    // One-line labels keep their text whole: at least the template's width.
    QTest::addColumn<bool>("grows_with_text");

    auto row = [](const char* name, const char* kind, const char* text, QRect units, bool visible,
                  bool enabled = true, bool grows = false) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(kind)
                            << QString::fromLatin1(text) << units << visible << enabled << grows;
    };
    // The combo box has its own case: its height is the dropped list's.
    row("id1011", "QPushButton", "Open File", {16, 62, 90, 24}, true);
    row("id1012", "QPushButton", "Auto Update", {140, 62, 90, 24}, true);
    row("id1005", "QPushButton", "Re-connect", {17, 90, 50, 14}, false);
    row("id1000", "QPushButton", "Mass Erase", {73, 90, 50, 14}, false);
    row("id1001", "QPushButton", "Write", {129, 90, 50, 14}, false);
    row("id1003", "QPushButton", "Verify", {185, 90, 50, 14}, false);
    row("id1002", "QPushButton", "Read", {73, 108, 50, 14}, false);
    row("id1014", "QPushButton", "Read Protect", {129, 108, 50, 14}, false, false);
    row("id1015", "QPushButton", "Exit ISP", {17, 108, 50, 14}, false);
    row("id1006", "QLabel", "", {24, 126, 67, 22}, true);
    row("notice", "QLabel", "quelltools USB ISP\nQUELLARD / QUELLINE", {114, 130, 97, 18}, true);
    row("crcLabel", "QLabel", "CRC16 :", {20, 48, 27, 8}, true, true, true);
    row("id1008", "QLabel", "", {51, 48, 29, 8}, true);
    row("selectIcLabel", "QLabel", "Select IC: ", {7, 5, 33, 8}, false, false, true);
    row("fileLabel", "QLabel", "File:", {7, 18, 14, 8}, true, true, true);
    row("id1010", "QPlainTextEdit", "", {26, 17, 216, 26}, true);
    row("id1017", "QProgressBar", "", {82, 45, 160, 13}, true);
}

void StartupTests::every_control_has_its_kind_text_place_and_state() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(QRect, units);
    QFETCH(bool, visible);
    QFETCH(bool, enabled);
    QFETCH(bool, grows_with_text);

    auto dlg = shown_dialog();
    QVERIFY(dlg);
    auto* w = dlg->findChild<QWidget*>(name);
    QVERIFY2(w != nullptr, qPrintable(name));
    QVERIFY2(w->inherits(kind.toLatin1().constData()), w->metaObject()->className());
    QCOMPARE(w->parentWidget(), dlg.get());
    const QRect expected = in_pixels(units, dlg->base_units());
    QCOMPARE(w->pos(), expected.topLeft());
    QCOMPARE(w->height(), expected.height());
    if (grows_with_text) {
        QVERIFY(w->width() >= expected.width());
        QVERIFY(w->width() >= w->fontMetrics().horizontalAdvance(text));
        const auto* label = qobject_cast<const QLabel*>(w);
        QVERIFY(label != nullptr);
        QVERIFY(!label->wordWrap());
    } else {
        QCOMPARE(w->width(), expected.width());
    }
    QCOMPARE(control_text(w), text);
    QCOMPARE(w->isVisible(), visible);
    QCOMPARE(w->isEnabled(), enabled);
}

void StartupTests::combo_box_holds_pelorian_with_its_list_in_the_template_height() {
    auto dlg = shown_dialog();
    QVERIFY(dlg);
    auto* combo = dlg->findChild<QComboBox*>(QStringLiteral("id1009"));
    QVERIFY(combo != nullptr);
    QVERIFY(!combo->isVisible());
    QVERIFY(!combo->isEnabled());
    QVERIFY(combo->isEditable());
    QCOMPARE(combo->insertPolicy(), QComboBox::InsertAlphabetically);
    QCOMPARE(combo->count(), 1);
    QCOMPARE(combo->itemText(0), QStringLiteral("PELORIAN"));
    QCOMPARE(combo->currentText(), QStringLiteral("PELORIAN"));
    const QRect full = in_pixels({47, 0, 128, 72}, dlg->base_units());
    QCOMPARE(combo->pos(), full.topLeft());
    QCOMPARE(combo->width(), full.width());
    QCOMPARE(combo->height() + combo->view()->maximumHeight(), full.height());
}

void StartupTests::only_the_plain_layout_is_visible_at_start() {
    auto dlg = shown_dialog();
    QVERIFY(dlg);
    QStringList expected{"fileLabel", "id1010", "crcLabel", "id1008", "id1017",
                         "id1006",    "notice", "id1011",   "id1012"};
    expected.sort();
    QCOMPARE(visible_controls(*dlg), expected);
    QCOMPARE(dlg->m_editFilePath->toPlainText(), QString());
    QCOMPARE(dlg->m_crcValue->text(), QString());
}

void StartupTests::no_control_is_a_tab_stop() {
    auto dlg = shown_dialog();
    QVERIFY(dlg);
    dlg->RevealEngineeringButtons();
    for (const QWidget* w : dlg->findChildren<QWidget*>()) {
        // The combo box's list lives in a popup window of its own.
        if (w->window() != dlg.get()) continue;
        QVERIFY2(!(w->focusPolicy() & Qt::TabFocus),
                 qPrintable(w->objectName() + u' ' + w->metaObject()->className()));
    }
    // A click focuses a button, and Tab then moves nowhere.
    QPushButton* open = dlg->m_btnOpenFile;
    QTest::mousePress(open, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), open);
    QTest::keyClick(open, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), open);
    QTest::mouseRelease(open, Qt::LeftButton, {}, QPoint(-5, -5));  // off the button: no click
}

void StartupTests::dialog_has_the_template_client_size_and_no_minimise_or_maximise_box() {
    auto dlg = shown_dialog();
    QVERIFY(dlg);
    const QSize size = in_pixels({0, 0, 250, 155}, dlg->base_units()).size();
    QCOMPARE(dlg->size(), size);
    QCOMPARE(dlg->minimumSize(), size);
    QCOMPARE(dlg->maximumSize(), size);
    const Qt::WindowFlags flags = dlg->windowFlags();
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowTitleHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(dlg->isWindow());
    QCOMPARE(dlg->parentWidget(), nullptr);
}

void StartupTests::caption_names_the_part_of_the_build_data() {
    QTest::addColumn<QString>("part");
    QTest::addColumn<QString>("caption");
    QTest::newRow("QUELLARD") << "QUELLARD"
                              << "QUELLARD USB ISP( Ver 1.15)";
    QTest::newRow("QUELLINE") << "QUELLINE"
                              << "QUELLINE USB ISP( Ver 1.15)";
}

void StartupTests::caption_names_the_part_of_the_build() {
    QFETCH(QString, part);
    QFETCH(QString, caption);
    CIspDlg dlg(part_named(part));
    QCOMPARE(dlg.windowTitle(), caption);
}

void StartupTests::fields_start_empty_and_the_chip_member_takes_pelorian() {
    CIspDlg dlg(quell::QUELLINE);
    QCOMPARE(dlg.model().m_strFilePath, std::string());
    QCOMPARE(dlg.model().m_strCrc, std::string());
    QCOMPARE(dlg.model().m_strChip, std::string("PELORIAN"));
    // The template's "0000H" is gone once the dialog is up.
    QCOMPARE(dlg.m_crcValue->text(), QString());
}

void StartupTests::data_exchange_moves_the_three_fields_both_ways() {
    CIspDlg dlg(quell::QUELLARD);
    dlg.model().m_strFilePath = "/tmp/firmware image.bin";
    dlg.model().m_strChip = "OTHER";
    dlg.model().m_strCrc = " 840h";
    dlg.UpdateData(false);
    QCOMPARE(dlg.m_editFilePath->toPlainText(), QStringLiteral("/tmp/firmware image.bin"));
    QCOMPARE(dlg.m_cbChip->currentText(), QStringLiteral("OTHER"));
    QCOMPARE(dlg.m_crcValue->text(), QStringLiteral(" 840h"));

    dlg.m_editFilePath->setPlainText(QStringLiteral("/media/usb/a.bin"));
    dlg.m_cbChip->setCurrentText(QStringLiteral("PELORIAN"));
    dlg.m_crcValue->setText(QStringLiteral("   0h"));
    dlg.UpdateData(true);
    QCOMPARE(dlg.model().m_strFilePath, std::string("/media/usb/a.bin"));
    QCOMPARE(dlg.model().m_strChip, std::string("PELORIAN"));
    QCOMPARE(dlg.model().m_strCrc, std::string("   0h"));
}

void StartupTests::picture_is_a_101_by_33_bitmap_of_16_colours_drawn_unscaled() {
    auto dlg = shown_dialog();
    QVERIFY(dlg);
    const QImage image = dlg->m_picture->pixmap().toImage();
    QCOMPARE(image.size(), QSize(101, 33));
    const QImage file(QStringLiteral(":/hidprog/isp_picture.xpm"));
    QCOMPARE(file.size(), QSize(101, 33));
    QVERIFY(file.colorCount() > 1);
    QVERIFY(file.colorCount() <= 16);
    // On the screen: the bitmap's pixels from the control's corner.
    const QImage shown = dlg->m_picture->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage expected = file.convertToFormat(QImage::Format_RGB32);
    for (const QPoint p : {QPoint(0, 0), QPoint(10, 10), QPoint(50, 10), QPoint(100, 32)}) {
        if (p.x() < shown.width() && p.y() < shown.height()) {
            QCOMPARE(shown.pixel(p), expected.pixel(p));
        }
    }
}

void StartupTests::icon_is_32_by_32_of_16_colours_and_is_the_window_icon() {
    CIspDlg dlg(quell::QUELLARD);
    const QImage file(QStringLiteral(":/hidprog/isp_icon.xpm"));
    QCOMPARE(file.size(), QSize(32, 32));
    // 16 colours besides the transparent ground, as the platform's icons.
    QVERIFY(file.colorCount() <= 17);
    QVERIFY(file.hasAlphaChannel());
    QCOMPARE(dlg.m_hIcon.availableSizes(), QList<QSize>{QSize(32, 32)});
    const QImage window_icon = dlg.windowIcon().pixmap(QSize(32, 32)).toImage();
    QCOMPARE(window_icon.convertToFormat(QImage::Format_ARGB32),
             file.convertToFormat(QImage::Format_ARGB32));
}

// The Win32 view's bitmap 141 and icon 128 are drawn by the same script as
// the Qt view's pictures: the same pixels, 16 colours at 4 bits a pixel, the
// icon's ground transparent through its mask.
void StartupTests::win32_resources_hold_the_same_pictures_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("qt_picture");
    QTest::addColumn<QSize>("size");
    QTest::newRow("bitmap 141") << "isp_picture.bmp"
                                << ":/hidprog/isp_picture.xpm" << QSize(101, 33);
    QTest::newRow("icon 128") << "isp_icon.ico"
                              << ":/hidprog/isp_icon.xpm" << QSize(32, 32);
}

void StartupTests::win32_resources_hold_the_same_pictures() {
    QFETCH(QString, file);
    QFETCH(QString, qt_picture);
    QFETCH(QSize, size);
    const QString path = QStringLiteral(HIDPROG_RESOURCES_DIR "/") + file;
    QFile raw(path);
    QVERIFY2(raw.open(QIODevice::ReadOnly), qPrintable(path));
    const QByteArray bytes = raw.readAll();
    // The bit count of the image's BITMAPINFOHEADER: 4.
    const qsizetype info = file.endsWith(QStringLiteral(".bmp")) ? 14 : 22;
    QVERIFY(bytes.size() > info + 16);
    QCOMPARE(static_cast<int>(bytes[info + 14]), 4);
    const QImage image(path);
    QCOMPARE(image.size(), size);
    QVERIFY(image.colorCount() <= 16 || image.format() == QImage::Format_ARGB32);
    const QImage expected(qt_picture);
    QCOMPARE(image.convertToFormat(QImage::Format_ARGB32),
             expected.convertToFormat(QImage::Format_ARGB32));
}

void StartupTests::notice_fits_its_two_lines() {
    CIspDlg dlg(quell::QUELLARD);
    const QStringList lines = dlg.m_notice->text().split(u'\n');
    QCOMPARE(lines.size(), 2);
    const QFontMetrics metrics(dlg.m_notice->font());
    for (const QString& line : lines) {
        QVERIFY2(metrics.horizontalAdvance(line) <= dlg.m_notice->width(), qPrintable(line));
    }
    QVERIFY(dlg.m_notice->heightForWidth(dlg.m_notice->width()) <= dlg.m_notice->height());
}

void StartupTests::application_name_is_the_file_name_without_its_extension_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("name");
    QTest::newRow("no extension") << "/usr/bin/hidprog-quellard"
                                  << "hidprog-quellard";
    QTest::newRow("an extension") << "C:/tools/hidprog-quelline.exe"
                                  << "hidprog-quelline";
    QTest::newRow("only the last one") << "/opt/hidprog.v2.exe"
                                       << "hidprog.v2";
    QTest::newRow("a dot in a folder") << "/opt/tools.d/hidprog"
                                       << "hidprog";
}

void StartupTests::application_name_is_the_file_name_without_its_extension() {
    QFETCH(QString, program);
    QFETCH(QString, name);
    QCOMPARE(quell::hid::gui::application_name_for(program), name);
}

void StartupTests::application_runs_the_dialog_until_it_closes_and_returns_false() {
    auto* app = qobject_cast<CIspApp*>(qApp);
    QVERIFY(app != nullptr);
    bool was_main_window = false;
    QString caption;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<CIspDlg*>(QApplication::activeModalWidget());
        was_main_window = dlg != nullptr && dlg == app->m_pMainWnd && dlg->isVisible();
        if (dlg != nullptr) {
            caption = dlg->windowTitle();
            QTest::keyClick(dlg, Qt::Key_Escape);
        }
    });
    QVERIFY(!app->InitInstance(quell::QUELLINE, {}));
    QVERIFY(was_main_window);
    QCOMPARE(caption, QStringLiteral("QUELLINE USB ISP( Ver 1.15)"));
    QCOMPARE(app->m_pMainWnd, nullptr);
}

void StartupTests::each_program_is_bound_to_its_part_and_prints_its_version_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::newRow("hidprog-quellard") << QStringLiteral(HIDPROG_QUELLARD_PATH) << "hidprog-quellard"
                                      << "USB HID programmer for the QUELLARD (64 KB)";
    QTest::newRow("hidprog-quelline") << QStringLiteral(HIDPROG_QUELLINE_PATH) << "hidprog-quelline"
                                      << "USB HID programmer for the QUELLINE (32 KB)";
}

void StartupTests::each_program_is_bound_to_its_part_and_prints_its_version() {
    QFETCH(QString, program);
    QFETCH(QString, name);
    QFETCH(QString, description);
    int exit_code = -1;
    const QString help = program_output(program, {QStringLiteral("--help")}, &exit_code);
    QCOMPARE(exit_code, 0);
    QVERIFY2(help.contains(description), qPrintable(help));
    exit_code = -1;
    const QString version = program_output(program, {QStringLiteral("--version")}, &exit_code);
    QCOMPARE(exit_code, 0);
    QCOMPARE(version, name + QStringLiteral(" 1.1.5.0\n"));
}

void StartupTests::wrong_simulator_switches_end_the_program_before_the_dialog_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");  // a part of what standard error says
    QTest::newRow("a fault without --simulate")
        << QStringList{"--sim-fault", "absent"} << "--sim-fault needs --simulate";
    QTest::newRow("a fault the simulator does not know")
        << QStringList{"--simulate", "--sim-fault", "absent", "--sim-fault", "bogus"}
        << "--sim-fault bogus: ";
    QTest::newRow("an address beyond the 64 KB flash")
        << QStringList{"--simulate", "--sim-fault", "corrupt-read:10000"} << "corrupt-read:10000";
}

void StartupTests::wrong_simulator_switches_end_the_program_before_the_dialog() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    int exit_code = -1;
    QString errors;
    const QString out =
        program_output(QStringLiteral(HIDPROG_QUELLARD_PATH), arguments, &exit_code, &errors);
    QCOMPARE(exit_code, 2);
    QCOMPARE(out, QString());
    QVERIFY2(errors.contains(error), qPrintable(errors));
}

// The program's own application object, so InitInstance runs as it does there.
int main(int argc, char* argv[]) {
    CIspApp app(argc, argv);
    StartupTests tests;
    return QTest::qExec(&tests, argc, argv);
}
#include "startup_tests.moc"
