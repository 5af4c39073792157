// The images a build makes through the dialog: Open File offers them after
// binary files and shows the CRC of the flash they give, Auto Update leaves
// the simulated chip byte for byte as the raw binary of the same flash does
// (common/tests/data/images, made by the GNU tools from fw.bin), and a file
// that does not decode shows the decoder's reason, path kept and CRC blank.
// Pictures of the dialog's types and of the results are kept in
// QUELL_SCREENSHOT_DIR for a person to look at.

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

#include <vector>

#include "hidprog/gui/tests/sim_bench.h"

using namespace quell::hid::guitest;

namespace {

QString fixture(const char* name) {
    return QStringLiteral(QUELL_IMAGE_FIXTURES "/") + QString::fromUtf8(name);
}

void keep_picture(const QPixmap& picture, const QString& name) {
    QDir().mkpath(QStringLiteral(QUELL_SCREENSHOT_DIR));
    picture.save(QStringLiteral(QUELL_SCREENSHOT_DIR "/") + name);
}

}  // namespace

class ImageTests : public QObject {
    Q_OBJECT

private slots:
    void open_file_offers_the_build_formats_after_binary_files();
    void each_format_updates_the_chip_as_its_raw_binary_data();
    void each_format_updates_the_chip_as_its_raw_binary();
    void file_that_does_not_decode_is_refused_with_the_reason();
};

void ImageTests::open_file_offers_the_build_formats_after_binary_files() {
    Bench bench(quell::QUELLARD);
    QVERIFY(bench.dlg);
    bool pictured = false;
    bench.user->before_file_answer = [&](QFileDialog* dialog) {
        if (auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
            keep_picture(dialog->grab(), QStringLiteral("hidprog-qt-open-dialog.png"));
            types->showPopup();
            QTest::qWait(50);
            keep_picture(types->view()->window()->grab(),
                         QStringLiteral("hidprog-qt-file-types.png"));
            types->hidePopup();
            pictured = true;
        }
    };
    QVERIFY(bench.open_file(fixture("fw.hex")));
    QVERIFY(pictured);
    QCOMPARE(bench.user->file_dialogs.front().name_filters,
             (QStringList{QStringLiteral("Binary Files (*.bin)"),
                          QStringLiteral("Intel HEX (*.hex *.ihex)"),
                          QStringLiteral("Motorola S-record (*.srec *.s19 *.s28 *.s37 *.mot)"),
                          QStringLiteral("ELF (*.elf *.axf)"), QStringLiteral("All Files (*.*)")}));
}

void ImageTests::each_format_updates_the_chip_as_its_raw_binary_data() {
    QTest::addColumn<QString>("part");
    QTest::addColumn<QString>("file");
    for (const char* part : {"QUELLARD", "QUELLINE"}) {
        for (const char* file :
             {"fw.hex", "fw.srec", "fw.elf", "fw-mapped.hex", "fw-mapped.srec", "fw-mapped.elf"}) {
            QTest::addRow("%s %s", part, file) << part << fixture(file);
        }
    }
}

void ImageTests::each_format_updates_the_chip_as_its_raw_binary() {
    QFETCH(QString, part);
    QFETCH(QString, file);
    QString raw_crc;
    std::vector<std::uint8_t> raw_flash;
    {
        Bench raw(part_named(part));
        QVERIFY(raw.dlg);
        QVERIFY(raw.open_file(fixture("fw.bin")));
        raw_crc = raw.dlg->m_crcValue->text();
        QVERIFY(raw.click(1012));
        QCOMPARE(raw.box_texts(), QStringList{QStringLiteral("ButtonAuto Function OK !")});
        raw_flash = raw.flash();
    }
    Bench bench(part_named(part));
    QVERIFY(bench.dlg);
    QVERIFY(bench.open_file(file));
    QCOMPARE(bench.dlg->m_crcValue->text(), raw_crc);
    QCOMPARE(bench.dlg->m_editFilePath->toPlainText(), file);
    QVERIFY(bench.click(1012));
    QCOMPARE(bench.box_texts(), QStringList{QStringLiteral("ButtonAuto Function OK !")});
    QVERIFY(bench.flash() == raw_flash);
    if (file.endsWith(QStringLiteral("fw-mapped.elf")) && part == QStringLiteral("QUELLARD")) {
        keep_picture(bench.dlg->grab(), QStringLiteral("hidprog-qt-updated-elf.png"));
    }
}

void ImageTests::file_that_does_not_decode_is_refused_with_the_reason() {
    Bench bench(quell::QUELLINE);
    QVERIFY(bench.dlg);
    // A byte beyond the QUELLINE's 32 KB.
    const QString bad =
        bench.write_file(QStringLiteral("outside.hex"), ":01800000116E\n:00000001FF\n");
    QVERIFY(bench.open_file(bad));
    QCOMPARE(bench.box_texts().size(), 1);
    QVERIFY2(bench.box_texts()[0].startsWith(QStringLiteral("Cannot load ") + bad +
                                             QStringLiteral(": line 1: address 0x00008000")),
             qPrintable(bench.box_texts()[0]));
    QCOMPARE(bench.dlg->m_editFilePath->toPlainText(), bad);
    QCOMPARE(bench.dlg->m_crcValue->text(), QString());
    keep_picture(bench.dlg->grab(), QStringLiteral("hidprog-qt-refused-hex.png"));
    // Auto Update refuses it too, before any report that changes the flash.
    QVERIFY(bench.click(1012));
    QCOMPARE(bench.box_texts().size(), 2);
    QCOMPARE(bench.box_texts()[1], bench.box_texts()[0]);
    QVERIFY(bench.flash() == std::vector<std::uint8_t>(32768, 0xFF));
}

QTEST_MAIN(ImageTests)
#include "image_tests.moc"
