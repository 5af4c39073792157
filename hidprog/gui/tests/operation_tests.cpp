// The buttons clicked against the simulated boot loader: Open File with its
// file dialog and CRC text, Auto Update to its end with the progress bar,
// the single operations with their messages, Read with its save dialog,
// and the bracket of disabled buttons around every operation.

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/clock.h"
#include "common/crc16.h"
#include "hidprog/gui/tests/dialog_fixture.h"
#include "hidprog/gui/tests/sim_bench.h"
#include "hidprog/sim/sim_chip_walk.h"
#include "hidprog/sim/sim_config.h"
#include "hidprog/sim/sim_transport.h"

using namespace quell::hid::guitest;
using quell::hidsim::Fault;
using quell::hidsim::FaultKind;
using quell::hidsim::SimConfig;

Q_DECLARE_METATYPE(std::vector<Fault>)
Q_DECLARE_METATYPE(QMessageBox::Icon)

namespace {

QByteArray counting_sixteen_times() {
    QByteArray bytes;
    for (int round = 0; round < 16; ++round) {
        for (int b = 0; b < 256; ++b) bytes.append(static_cast<char>(b));
    }
    return bytes;
}

// The CRC text of a file: over 64 KB, the file then 0xFF.
QString crc_text(const QByteArray& file) {
    std::vector<std::uint8_t> buffer(65536, 0xFF);
    std::copy(file.begin(), file.end(), buffer.begin());
    const std::uint16_t crc = quell::ComputeCrc16(buffer.data(), 65536, 0xFFFF, 0x0000);
    return QStringLiteral("%1h").arg(crc, 4, 16, QLatin1Char(' ')).toUpper().replace(u'H', u'h');
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

}  // namespace

class OperationTests : public QObject {
    Q_OBJECT

private slots:
    void open_file_answered_with_a_file_shows_its_path_and_crc_data();
    void open_file_answered_with_a_file_shows_its_path_and_crc();
    void open_file_cancelled_empties_the_path_and_says_it_cannot_open_it();
    void enter_on_a_focused_button_presses_it_and_keeps_the_dialog();
    void all_files_entry_lists_names_without_a_dot();
    void auto_update_clicked_through_programs_the_chip_and_moves_the_progress_bar_data();
    void auto_update_clicked_through_programs_the_chip_and_moves_the_progress_bar();
    void each_operation_shows_its_message_inside_the_bracket_data();
    void each_operation_shows_its_message_inside_the_bracket();
    void read_answered_with_a_name_dumps_the_flash_into_a_dmp_file_data();
    void read_answered_with_a_name_dumps_the_flash_into_a_dmp_file();
    void read_over_an_existing_file_asks_before_replacing_it();
    void read_cancelled_shows_nothing_writes_nothing_and_leaves_the_device_alone();
    void application_box_is_titled_with_the_program_file_name();
    void device_option_limits_the_search_to_that_node_data();
    void device_option_limits_the_search_to_that_node();
};

void OperationTests::open_file_answered_with_a_file_shows_its_path_and_crc_data() {
    QTest::addColumn<QString>("part");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("crc");      // empty: refused
    QTest::addColumn<QString>("message");  // empty: none

    for (const char* part : {"QUELLARD", "QUELLINE"}) {
        QTest::addRow("%s, empty file: three spaces, 0 and h", part)
            << part << QByteArray() << "   0h"
            << "";
        QTest::addRow("%s, 0x00 to 0xFF sixteen times", part)
            << part << counting_sixteen_times() << " 840h"
            << "";
    }
    QTest::newRow("QUELLARD, 64 KB of 0xFF") << "QUELLARD" << QByteArray(65536, '\xFF') << "   0h"
                                             << "";
    QTest::newRow("QUELLARD, 65536 bytes: the limit")
        << "QUELLARD" << pattern(65536) << crc_text(pattern(65536)) << "";
    QTest::newRow("QUELLARD, 65537 bytes") << "QUELLARD" << pattern(65537) << ""
                                           << "File size error !!";
    QTest::newRow("QUELLINE, 32768 bytes: the limit")
        << "QUELLINE" << pattern(32768) << crc_text(pattern(32768)) << "";
    QTest::newRow("QUELLINE, 32769 bytes") << "QUELLINE" << pattern(32769) << ""
                                           << "File size error !!";
}

void OperationTests::open_file_answered_with_a_file_shows_its_path_and_crc() {
    QFETCH(QString, part);
    QFETCH(QByteArray, content);
    QFETCH(QString, crc);
    QFETCH(QString, message);

    Bench bench(part_named(part));
    QVERIFY(bench.dlg);
    const QString path = bench.write_file(QStringLiteral("image.bin"), content);
    QVERIFY(bench.open_file(path));

    QCOMPARE(bench.user->file_dialogs.size(), std::size_t{1});
    const SeenFileDialog& seen = bench.user->file_dialogs.front();
    // The formats between them: image_tests.cpp.
    QCOMPARE(seen.name_filters.value(0), QStringLiteral("Binary Files (*.bin)"));
    QCOMPARE(seen.name_filters.value(seen.name_filters.size() - 1),
             QStringLiteral("All Files (*.*)"));
    QCOMPARE(seen.accept_mode, QFileDialog::AcceptOpen);
    QCOMPARE(seen.default_suffix, QString());
    QVERIFY(seen.qt_own_dialog);
    QVERIFY(seen.owned_by_dialog);

    CIspDlg& dlg = *bench.dlg;
    QCOMPARE(dlg.m_crcValue->text(), crc);
    QCOMPARE(dlg.m_editFilePath->toPlainText(), crc.isEmpty() ? QString() : path);
    if (message.isEmpty()) {
        QVERIFY(bench.user->boxes.empty());
    } else {
        QCOMPARE(bench.box_texts(), QStringList{message});
        QCOMPARE(bench.user->boxes.front().icon, QMessageBox::NoIcon);
        QCOMPARE(bench.user->boxes.front().title, kAppName);
        // Open File brackets nothing: the buttons keep their states.
        QVERIFY(bench.user->boxes.front().any_operation_button_enabled);
    }
    QVERIFY(all_operation_buttons_enabled(dlg) || !button(dlg, 1014)->isEnabled());
    QVERIFY(button(dlg, 1011)->isEnabled());
    QCOMPARE(bench.transport.opens_made(), 0);
}

void OperationTests::open_file_cancelled_empties_the_path_and_says_it_cannot_open_it() {
    Bench bench(quell::QUELLARD);
    QVERIFY(bench.dlg);
    QVERIFY(bench.open_file(bench.write_file(QStringLiteral("first.bin"), "abc")));
    QCOMPARE(bench.dlg->m_crcValue->text(), crc_text("abc"));

    QVERIFY(bench.open_file(QString()));
    QCOMPARE(bench.box_texts(), QStringList{QStringLiteral("Open file error !!")});
    QCOMPARE(bench.user->boxes.front().icon, QMessageBox::NoIcon);
    QCOMPARE(bench.user->boxes.front().title, kAppName);
    QVERIFY(bench.user->boxes.front().owned_by_dialog);
    QCOMPARE(bench.dlg->m_editFilePath->toPlainText(), QString());
    QCOMPARE(bench.dlg->m_crcValue->text(), QString());
}

void OperationTests::enter_on_a_focused_button_presses_it_and_keeps_the_dialog() {
    Bench bench(quell::QUELLARD);
    QVERIFY(bench.dlg);
    const QString path = bench.write_file(QStringLiteral("image.bin"), counting_sixteen_times());
    bench.user->file_answers << path;
    bench.dlg->m_btnOpenFile->setFocus(Qt::MouseFocusReason);
    QSignalSpy finished(bench.dlg.get(), &CIspDlg::operation_finished);
    QTest::keyClick(bench.dlg->m_btnOpenFile, Qt::Key_Return);
    QVERIFY(finished.count() > 0 || finished.wait(kOperationTimeoutMs));
    QCOMPARE(bench.user->file_dialogs.size(), std::size_t{1});
    QCOMPARE(bench.dlg->m_crcValue->text(), QStringLiteral(" 840h"));
    QVERIFY(bench.dlg->isVisible());
}

// What a file dialog lists in its folder, sorted.
QStringList listed(QFileDialog* dialog) {
    auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
    QStringList names;
    if (view == nullptr) return names;
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < view->model()->rowCount(root); ++row) {
        names << view->model()->index(row, 0, root).data().toString();
    }
    names.sort();
    return names;
}

// The dialog's "All Files (*.*)" lists every file, as where the filter comes
// from, not only names with a dot.
void OperationTests::all_files_entry_lists_names_without_a_dot() {
    Bench bench(quell::QUELLARD);
    QVERIFY(bench.dlg);
    bench.write_file(QStringLiteral("image.bin"), "a");
    bench.write_file(QStringLiteral("firmware"), "b");
    bench.write_file(QStringLiteral("notes.txt"), "c");

    QStringList first_entry;
    QStringList all_files;
    bench.user->before_file_answer = [&](QFileDialog* dialog) {
        dialog->setDirectory(bench.dir.path());
        QTRY_COMPARE_WITH_TIMEOUT(listed(dialog), QStringList{QStringLiteral("image.bin")}, 10000);
        first_entry = listed(dialog);
        // Chosen as the user does, in the list of file types.
        auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        QVERIFY(types != nullptr);
        const int last = types->count() - 1;
        QCOMPARE(types->itemText(last), QStringLiteral("All Files (*.*)"));
        types->setFocus();
        QTest::keyClick(types, Qt::Key_End);
        QCOMPARE(types->currentIndex(), last);
        QTRY_COMPARE_WITH_TIMEOUT(listed(dialog).size(), 3, 10000);
        all_files = listed(dialog);
    };
    QVERIFY(bench.open_file(QString()));
    QCOMPARE(first_entry, QStringList{QStringLiteral("image.bin")});
    QCOMPARE(all_files, (QStringList{QStringLiteral("firmware"), QStringLiteral("image.bin"),
                                     QStringLiteral("notes.txt")}));
}

void OperationTests::
    auto_update_clicked_through_programs_the_chip_and_moves_the_progress_bar_data() {
    QTest::addColumn<QString>("part");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("write_end");  // the position after the last write block
    QTest::addColumn<int>("maximum");
    QTest::newRow("QUELLARD, 40000 bytes") << "QUELLARD" << 40000 << 138 << 266;
    QTest::newRow("QUELLINE, the whole 32 KB") << "QUELLINE" << 32768 << 74 << 138;
}

void OperationTests::auto_update_clicked_through_programs_the_chip_and_moves_the_progress_bar() {
    QFETCH(QString, part);
    QFETCH(int, size);
    QFETCH(int, write_end);
    QFETCH(int, maximum);

    // The machine's own clock: the settles and the exit wait are real.
    Bench bench(part_named(part), {}, true);
    QVERIFY(bench.dlg);
    const QByteArray image = pattern(size);
    QVERIFY(bench.open_file(bench.write_file(QStringLiteral("image.bin"), image)));
    const QStringList plain = visible_controls(*bench.dlg);
    QVERIFY(bench.click(1012));

    QCOMPARE(bench.box_texts(), QStringList{QStringLiteral("ButtonAuto Function OK !")});
    const SeenBox& box = bench.user->boxes.front();
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.title, kAppName);
    QVERIFY(box.owned_by_dialog);
    QVERIFY(!box.any_operation_button_enabled);

    // The bar went through 10 after the erase, the end of the write phase,
    // and its maximum with the last verified block, where it stayed.
    QCOMPARE(bench.dlg->m_progress->minimum(), 0);
    QCOMPARE(bench.dlg->m_progress->maximum(), maximum);
    for (int position : {10, write_end, maximum}) {
        QVERIFY2(std::find(bench.progress.begin(), bench.progress.end(), position) !=
                     bench.progress.end(),
                 qPrintable(QString::number(position)));
    }
    QVERIFY(std::is_sorted(bench.progress.begin(), bench.progress.end()));
    QCOMPARE(bench.dlg->m_progress->value(), maximum);

    QByteArray expected = image;
    expected.append(QByteArray(part_named(part).flash_size - size, '\xFF'));
    QCOMPARE(as_bytes(bench.flash()), expected);
    QVERIFY(bench.transport.boot_loader().exited());
    QCOMPARE(bench.transport.open_handle_count(), 0);

    QVERIFY(all_operation_buttons_enabled(*bench.dlg));
    QCOMPARE(visible_controls(*bench.dlg), plain);
}

void OperationTests::each_operation_shows_its_message_inside_the_bracket_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<std::vector<Fault>>("faults");
    QTest::addColumn<QByteArray>("image");  // empty: no Open File first
    QTest::addColumn<QString>("message");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<bool>("dialog_owned");  // raised on the dialog, without a caption
    QTest::addColumn<bool>("bracketed");

    const std::vector<Fault> none;
    const std::vector<Fault> absent{{FaultKind::Absent}};
    QTest::newRow("Re-connect, attached") << 1005 << none << QByteArray() << "ISP Device Found !"
                                          << QMessageBox::Information << false << true;
    QTest::newRow("Re-connect, absent: 31 attempts, then the time-out")
        << 1005 << absent << QByteArray() << "Time Out !! Please check device and try again."
        << QMessageBox::Critical << true << true;
    QTest::newRow("Auto Update, absent: 11 attempts, then the time-out")
        << 1012 << absent << QByteArray("\x12") << "Time Out !! Please check device and try again."
        << QMessageBox::Critical << true << true;
    QTest::newRow("Mass Erase") << 1000 << none << QByteArray() << "MassErase Function OK !"
                                << QMessageBox::Information << false << true;
    QTest::newRow("Mass Erase, absent")
        << 1000 << absent << QByteArray() << "MassErase Function Fail !!!" << QMessageBox::NoIcon
        << false << true;
    QTest::newRow("Write") << 1001 << none << QByteArray("\x12\x34") << "Write Function OK !"
                           << QMessageBox::Information << false << true;
    QTest::newRow("Write, absent")
        << 1001 << absent << QByteArray("\x12\x34") << "Write Function Fail !!!"
        << QMessageBox::NoIcon << false << true;
    QTest::newRow("Write, no file chosen: before the bracket")
        << 1001 << none << QByteArray() << "Open file error !!" << QMessageBox::NoIcon << false
        << false;
    QTest::newRow("Verify against the erased chip names the first byte")
        << 1003 << none << QByteArray("\x12\x34")
        << "CheckSum Fail! pBuffer[0]:12 \n GetFeature_Buffer[0]:ff \n"
        << QMessageBox::NoIcon << false << true;
    QTest::newRow("Verify, absent")
        << 1003 << absent << QByteArray("\x12") << "Verify Function Fail !!!" << QMessageBox::NoIcon
        << false << true;
    QTest::newRow("Exit ISP") << 1015 << none << QByteArray() << "Exit ISP Function OK !!!"
                              << QMessageBox::Information << false << true;
    QTest::newRow("Exit ISP, absent: before the bracket")
        << 1015 << absent << QByteArray() << "Exit ISP Function Fail !!!" << QMessageBox::NoIcon
        << false << false;
}

void OperationTests::each_operation_shows_its_message_inside_the_bracket() {
    QFETCH(int, id);
    QFETCH(std::vector<Fault>, faults);
    QFETCH(QByteArray, image);
    QFETCH(QString, message);
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(bool, dialog_owned);
    QFETCH(bool, bracketed);

    SimConfig config;
    config.faults = faults;
    Bench bench(quell::QUELLARD, config);
    QVERIFY(bench.dlg);
    if (!image.isEmpty()) {
        QVERIFY(bench.open_file(bench.write_file(QStringLiteral("image.bin"), image)));
        QVERIFY(bench.user->boxes.empty());
    }
    bench.reveal();
    const QStringList engineering = visible_controls(*bench.dlg);
    QVERIFY(!button(*bench.dlg, 1014)->isEnabled());

    QVERIFY(bench.click(id));

    QCOMPARE(bench.box_texts(), QStringList{message});
    const SeenBox& box = bench.user->boxes.front();
    QCOMPARE(box.icon, icon);
    QCOMPARE(box.title, dialog_owned ? QString() : kAppName);
    QVERIFY(box.owned_by_dialog);
    QCOMPARE(box.any_operation_button_enabled, !bracketed);

    // Read Protect is enabled from the first bracket on, and still hidden.
    QCOMPARE(button(*bench.dlg, 1014)->isEnabled(), bracketed);
    for (int other : kOperationButtons) {
        if (other != 1014) QVERIFY(button(*bench.dlg, other)->isEnabled());
    }
    QCOMPARE(visible_controls(*bench.dlg), engineering);
    QCOMPARE(bench.transport.open_handle_count(), 0);
}

void OperationTests::read_answered_with_a_name_dumps_the_flash_into_a_dmp_file_data() {
    QTest::addColumn<QString>("part");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("file");  // what lands in the folder
    QTest::newRow("QUELLARD, a name without extension gets .dmp") << "QUELLARD"
                                                                  << "dump"
                                                                  << "dump.dmp";
    QTest::newRow("QUELLINE, a name with its own extension is kept") << "QUELLINE"
                                                                     << "flash.bin"
                                                                     << "flash.bin";
}

void OperationTests::read_answered_with_a_name_dumps_the_flash_into_a_dmp_file() {
    QFETCH(QString, part);
    QFETCH(QString, answer);
    QFETCH(QString, file);

    Bench bench(part_named(part));
    QVERIFY(bench.dlg);
    const QByteArray written = pattern(300);
    const std::vector<std::uint8_t> content(written.begin(), written.end());
    bench.transport.boot_loader().set_flash(0, content);
    bench.reveal();
    bench.user->file_answers << bench.dir.filePath(answer);
    QVERIFY(bench.click(1002));

    QCOMPARE(bench.user->file_dialogs.size(), std::size_t{1});
    const SeenFileDialog& seen = bench.user->file_dialogs.front();
    QCOMPARE(seen.name_filters, (QStringList{QStringLiteral("Dump Files (*.dmp)"),
                                             QStringLiteral("All Files (*.*)")}));
    QCOMPARE(seen.accept_mode, QFileDialog::AcceptSave);
    QCOMPARE(seen.default_suffix, QStringLiteral("dmp"));
    QVERIFY(seen.confirms_overwrite);
    QVERIFY(seen.qt_own_dialog);
    QVERIFY(seen.owned_by_dialog);

    QCOMPARE(bench.box_texts(), QStringList{QStringLiteral("Read Function OK !")});
    QCOMPARE(bench.user->boxes.front().icon, QMessageBox::NoIcon);
    QVERIFY(!bench.user->boxes.front().any_operation_button_enabled);
    QCOMPARE(read_file(bench.dir.filePath(file)), as_bytes(bench.flash()));
    QCOMPARE(read_file(bench.dir.filePath(file)).size(), part_named(part).flash_size);
    // Read sets the bar to 0 of 512 and leaves it there.
    QCOMPARE(bench.dlg->m_progress->maximum(), 512);
    QCOMPARE(bench.dlg->m_progress->value(), 0);
    QVERIFY(all_operation_buttons_enabled(*bench.dlg));
}

void OperationTests::read_over_an_existing_file_asks_before_replacing_it() {
    Bench bench(quell::QUELLINE);
    QVERIFY(bench.dlg);
    const QString path = bench.write_file(QStringLiteral("old.dmp"), "an older dump");
    bench.reveal();
    bench.user->file_answers << path;
    QVERIFY(bench.click(1002));
    QCOMPARE(bench.user->replace_questions.size(), std::size_t{1});
    QVERIFY(bench.user->replace_questions.front().contains(QStringLiteral("old.dmp")));
    QCOMPARE(bench.box_texts(), QStringList{QStringLiteral("Read Function OK !")});
    QCOMPARE(read_file(path), QByteArray(32768, '\xFF'));
}

void OperationTests::read_cancelled_shows_nothing_writes_nothing_and_leaves_the_device_alone() {
    Bench bench(quell::QUELLARD);
    QVERIFY(bench.dlg);
    bench.reveal();
    bench.user->file_answers << QString();
    QVERIFY(bench.click(1002));
    QCOMPARE(bench.user->file_dialogs.size(), std::size_t{1});
    QVERIFY(bench.user->boxes.empty());
    QCOMPARE(QDir(bench.dir.path()).entryList(QDir::Files), QStringList());
    QCOMPARE(bench.transport.opens_made(), 0);
    QVERIFY(bench.transport.boot_loader().received().empty());
    QVERIFY(all_operation_buttons_enabled(*bench.dlg));
}

void OperationTests::application_box_is_titled_with_the_program_file_name() {
    Bench bench(quell::QUELLARD, {}, false, CIspDlgOptions{});
    QVERIFY(bench.dlg);
    bench.reveal();
    QVERIFY(bench.click(1000));
    QCOMPARE(bench.box_texts(), QStringList{QStringLiteral("MassErase Function OK !")});
    QCOMPARE(bench.user->boxes.front().title, QStringLiteral("hidprog_gui_operation_tests"));
}

void OperationTests::device_option_limits_the_search_to_that_node_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("message");
    QTest::newRow("the boot loader's node") << "sim:boot-loader"
                                            << "MassErase Function OK !";
    QTest::newRow("another node") << "/dev/hidraw9"
                                  << "MassErase Function Fail !!!";
}

void OperationTests::device_option_limits_the_search_to_that_node() {
    QFETCH(QString, device);
    QFETCH(QString, message);
    CIspDlgOptions options = Bench::with_app_name();
    options.device = device.toStdString();
    Bench bench(quell::QUELLARD, {}, false, options);
    QVERIFY(bench.dlg);
    bench.reveal();
    QVERIFY(bench.click(1000));
    QCOMPARE(bench.box_texts(), QStringList{message});
}

QTEST_MAIN(OperationTests)
#include "operation_tests.moc"
