// "Load Bin" clicked in the window: the file dialog, the image's size and
// checksum in the read-only fields, the log lines and the failures.

#include <QDir>
#include <QFile>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>

#include <array>
#include <cstdint>

#include "common/crc16.h"
#include "uartprog/gui/tests/form_fixture.h"

using namespace quell::uart::guitest;
using quell::QUELLARD;

namespace {

// Bytes that are not the erased 0xFF, different at every offset.
QByteArray pattern(qsizetype size) {
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return bytes;
}

// The checksum the window must show: over 64 KB, the file then 0xFF.
QString expected_sum(const QByteArray& file) {
    std::array<std::uint8_t, 65536> buffer{};
    buffer.fill(0xFF);
    std::copy(file.begin(), file.end(), buffer.begin());
    const std::uint16_t crc = quell::ComputeCrc16(buffer.data(), 65536, 0xFFFF, 0x0000);
    return QStringLiteral("%1").arg(crc, 4, 16, QLatin1Char('0')).toUpper();
}

QString write_image(const QTemporaryDir& dir, const QString& name, const QByteArray& content) {
    QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(content);
    return path;
}

// Clicks "Load Bin" and picks `path` in the dialog.
void load_through_dialog(TMainForm& form, const QString& path, SeenFileDialog* seen = nullptr) {
    answer_file_dialog(path, seen);
    QTest::mouseClick(form.bt_load_bin, Qt::LeftButton);
}

QString read_lines(const QString& path, int size, const QString& sum) {
    return QStringLiteral("read file: %1\n  read size = %2, CRC16 = %3\n")
        .arg(path)
        .arg(size, 5)
        .arg(sum);
}

}  // namespace

class LoadTests : public QObject {
    Q_OBJECT

private slots:
    void image_is_accepted_up_to_the_part_limit_data();
    void image_is_accepted_up_to_the_part_limit();
    void dialog_starts_with_the_bin_name_and_filter();
    void dialog_lists_bin_files_in_either_case();
    void cancelled_dialog_changes_nothing();
    void file_that_cannot_be_opened_shows_the_load_error_box();
    void text_after_a_size_error_continues_its_line();
    void shorter_image_after_a_longer_one_shows_only_its_own_bytes();
};

void LoadTests::image_is_accepted_up_to_the_part_limit_data() {
    QTest::addColumn<QString>("part");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("QUELLARD, 65536 bytes: the limit") << "QUELLARD" << pattern(65536) << true;
    QTest::newRow("QUELLARD, 65537 bytes") << "QUELLARD" << pattern(65537) << false;
    QTest::newRow("QUELLINE, 32768 bytes: the limit") << "QUELLINE" << pattern(32768) << true;
    QTest::newRow("QUELLINE, 32769 bytes") << "QUELLINE" << pattern(32769) << false;
    QTest::newRow("QUELLINE, 65536 bytes") << "QUELLINE" << pattern(65536) << false;
    for (const char* part : {"QUELLARD", "QUELLINE"}) {
        QTest::addRow("%s, empty file", part) << part << QByteArray() << true;
        QTest::addRow("%s, abc", part) << part << QByteArray("abc") << true;
    }
}

void LoadTests::image_is_accepted_up_to_the_part_limit() {
    QFETCH(QString, part);
    QFETCH(QByteArray, content);
    QFETCH(bool, accepted);

    FormSetup setup;
    auto form = setup.make(part_named(part), {});
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    // An image in force before, which a refused file must leave alone.
    const QString before = write_image(setup.dir, QStringLiteral("before.bin"), "wxyz");
    load_through_dialog(*form, before);
    QCOMPARE(form->ed_size->text(), QStringLiteral("4"));
    const QString before_sum = form->ed_sum->text();
    QCOMPARE(before_sum, expected_sum("wxyz"));
    form->Button1Click();

    const QString path = write_image(setup.dir, QStringLiteral("image.bin"), content);
    load_through_dialog(*form, path);
    if (accepted) {
        QCOMPARE(form->ed_file->text(), path);
        QCOMPARE(form->ed_size->text(), QString::number(content.size()));
        QCOMPARE(form->ed_sum->text(), expected_sum(content));
        QCOMPARE(form->MemoLog->toPlainText(),
                 read_lines(path, static_cast<int>(content.size()), expected_sum(content)));
    } else {
        QCOMPARE(form->ed_file->text(), QString());
        QCOMPARE(form->ed_size->text(), QStringLiteral("4"));
        QCOMPARE(form->ed_sum->text(), before_sum);
        QCOMPARE(form->MemoLog->toPlainText(), QStringLiteral("File size error !!"));
    }
    QVERIFY(form->boxes.empty());
}

void LoadTests::dialog_starts_with_the_bin_name_and_filter() {
    FormSetup setup;
    auto form = setup.make(QUELLARD, {});
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // Qt's own dialog, not the desktop's: the same on every desktop.
    QVERIFY(form->OpenDialog1->testOption(QFileDialog::DontUseNativeDialog));
    // Twice: a second opening starts the same way, whatever was picked.
    const QString path = write_image(setup.dir, QStringLiteral("x.bin"), "x");
    for (int round = 0; round < 2; ++round) {
        SeenFileDialog seen;
        load_through_dialog(*form, path, &seen);
        QVERIFY(seen.opened);
        QCOMPARE(seen.name_filters.value(0), QStringLiteral("Binary files (*.bin)"));
        QCOMPARE(seen.file_name_text, QStringLiteral("*.bin"));
        QCOMPARE(form->ed_file->text(), path);
    }
}

void LoadTests::dialog_lists_bin_files_in_either_case() {
    FormSetup setup;
    write_image(setup.dir, QStringLiteral("lower.bin"), "a");
    write_image(setup.dir, QStringLiteral("UPPER.BIN"), "b");
    write_image(setup.dir, QStringLiteral("notes.txt"), "c");
    auto form = setup.make(QUELLARD, {});
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    QStringList listed;
    when_modal_opens<QFileDialog>([&](QFileDialog* dialog) {
        dialog->setDirectory(setup.dir.path());
        auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
        if (view == nullptr) {
            dialog->reject();
            return;
        }
        auto list = [&] {
            QStringList names;
            const QModelIndex root = view->rootIndex();
            for (int i = 0; i < view->model()->rowCount(root); ++i) {
                names << view->model()->index(i, 0, root).data().toString();
            }
            names.sort();
            return names;
        };
        (void)QTest::qWaitFor([&] { return list().size() >= 2; }, 5000);
        listed = list();
        dialog->reject();
    });
    QTest::mouseClick(form->bt_load_bin, Qt::LeftButton);
    QCOMPARE(listed, (QStringList{QStringLiteral("UPPER.BIN"), QStringLiteral("lower.bin")}));
}

void LoadTests::cancelled_dialog_changes_nothing() {
    FormSetup setup;
    auto form = setup.make(QUELLARD, {});
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    const QString path = write_image(setup.dir, QStringLiteral("abc.bin"), "abc");
    load_through_dialog(*form, path);
    const QString log = form->MemoLog->toPlainText();

    SeenFileDialog seen;
    load_through_dialog(*form, QString(), &seen);
    QVERIFY(seen.opened);
    QCOMPARE(form->ed_file->text(), path);
    QCOMPARE(form->ed_size->text(), QStringLiteral("3"));
    QCOMPARE(form->ed_sum->text(), QStringLiteral("F5F0"));
    QCOMPARE(form->MemoLog->toPlainText(), log);
}

// The window's own message box, answered the way a user would.
void LoadTests::file_that_cannot_be_opened_shows_the_load_error_box() {
    QTemporaryDir dir;
    TMainForm::Options options;
    options.settings_path = dir.filePath(QStringLiteral("uartprog.INI"));
    options.ports = QStringList{};
    TMainForm form(QUELLARD, options);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QString good = write_image(dir, QStringLiteral("abc.bin"), "abc");
    answer_file_dialog(good);
    QTest::mouseClick(form.bt_load_bin, Qt::LeftButton);
    form.Button1Click();

    const QString missing = dir.filePath(QStringLiteral("missing.bin"));
    QString text;
    QString title;
    QMessageBox::StandardButtons buttons;
    QString file_field_while_open;
    answer_file_dialog(missing);
    // The box opens once the dialog has closed.
    when_modal_opens<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        title = box->windowTitle();
        buttons = box->standardButtons();
        file_field_while_open = form.ed_file->text();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    QTest::mouseClick(form.bt_load_bin, Qt::LeftButton);

    QCOMPARE(text, QStringLiteral("Cannot open file: ") + missing);
    QCOMPARE(title, QStringLiteral("Load Error"));
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(file_field_while_open, missing);
    QCOMPARE(form.ed_file->text(), missing);
    QCOMPARE(form.ed_size->text(), QStringLiteral("3"));
    QCOMPARE(form.ed_sum->text(), QStringLiteral("F5F0"));
    QCOMPARE(form.MemoLog->toPlainText(), QString());
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

void LoadTests::text_after_a_size_error_continues_its_line() {
    FormSetup setup;
    auto form = setup.make(QUELLARD, {});
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    load_through_dialog(*form, write_image(setup.dir, QStringLiteral("big.bin"), pattern(65537)));
    const QString abc = write_image(setup.dir, QStringLiteral("abc.bin"), "abc");
    load_through_dialog(*form, abc);
    QCOMPARE(form->MemoLog->toPlainText(),
             QStringLiteral("File size error !!") + read_lines(abc, 3, QStringLiteral("F5F0")));
    QCOMPARE(form->MemoLog->document()->firstBlock().text(),
             QStringLiteral("File size error !!read file: ") + abc);
}

void LoadTests::shorter_image_after_a_longer_one_shows_only_its_own_bytes() {
    FormSetup setup;
    auto form = setup.make(QUELLARD, {});
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    load_through_dialog(*form, write_image(setup.dir, QStringLiteral("long.bin"), pattern(40000)));
    QCOMPARE(form->ed_size->text(), QStringLiteral("40000"));
    load_through_dialog(*form, write_image(setup.dir, QStringLiteral("abc.bin"), "abc"));
    QCOMPARE(form->ed_size->text(), QStringLiteral("3"));
    QCOMPARE(form->ed_sum->text(), QStringLiteral("F5F0"));
}

QTEST_MAIN(LoadTests)
#include "load_tests.moc"
