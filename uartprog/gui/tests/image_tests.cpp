// The images a build makes through the window: OpenDialog1 offers them after
// binary files, each burns into the simulated chip exactly as its raw binary
// does (common/tests/data/images, made by the GNU tools from fw.bin), and a
// file that does not decode shows the "Load Error" box with the decoder's
// reason. Pictures of the dialog's types and of a loaded image are kept in
// QUELL_SCREENSHOT_DIR for a person to look at.

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "uartprog/gui/tests/form_fixture.h"
#include "uartprog/sim/uart_sim.h"

using namespace quell::uart::guitest;
using quell::uartsim::SimConfig;
using quell::uartsim::UartSim;

namespace {

// Upper bound on the wait in burn(), which returns as soon as the burn reports its end; a burn
// that never ends costs this full minute.
constexpr int kActionTimeoutMs = 60000;

QString fixture(const char* name) {
    return QStringLiteral(QUELL_IMAGE_FIXTURES "/") + QString::fromUtf8(name);
}

// Results are ignored on purpose of neither check: a picture that cannot be saved does not fail a
// test.
void keep_picture(const QPixmap& picture, const QString& name) {
    QDir().mkpath(QStringLiteral(QUELL_SCREENSHOT_DIR));
    picture.save(QStringLiteral(QUELL_SCREENSHOT_DIR "/") + name);
}

// A window on a simulated chip answering `info`.
struct Bench {
    // Members initialise in the order they are declared, so sim exists before started calls
    // sim->start(). The form is made only after a successful start; test started before touching
    // form, which is otherwise null.
    explicit Bench(const QString& info)
        : sim(std::make_unique<UartSim>(config_for(info))), started(sim->start()) {
        if (started) form = setup.make(quell::QUELLARD, {QString::fromStdString(sim->port_path())});
    }
    static SimConfig config_for(const QString& info) {
        SimConfig config;
        config.info_text = info.toStdString();
        return config;
    }

    // The answer is set up before the click, because the dialog the click opens waits for input
    // that nobody else would give.
    void load(const QString& path) const {
        answer_file_dialog(path);
        QTest::mouseClick(form->bt_load_bin, Qt::LeftButton);
    }

    bool burn() const {
        // Attached before the click, so a burn that ends while the click is still being handled is
        // counted. The count is tested first because wait() notices only signals that arrive after
        // it is called.
        QSignalSpy finished(form.get(), &TMainForm::action_finished);
        QTest::mouseClick(form->bt_uart_burn, Qt::LeftButton);
        return finished.count() > 0 || finished.wait(kActionTimeoutMs);
    }

    // Destruction runs in reverse order of declaration: the form goes first, while the simulated
    // chip still serves its port, then the chip, then setup.
    FormSetup setup;
    std::unique_ptr<UartSim> sim;
    bool started = false;
    std::unique_ptr<RecordingForm> form;
};

}  // namespace

class ImageTests : public QObject {
    Q_OBJECT

private slots:
    void dialog_offers_the_build_formats_after_binary_files();
    void each_format_burns_as_its_raw_binary_data();
    void each_format_burns_as_its_raw_binary();
    void file_that_does_not_decode_shows_the_load_error_box();
};

void ImageTests::dialog_offers_the_build_formats_after_binary_files() {
    FormSetup setup;
    auto form = setup.make(quell::QUELLARD, {});
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QStringList filters;
    QString name;
    bool pictured = false;
    when_modal_opens<QFileDialog>([&](QFileDialog* dialog) {
        filters = dialog->nameFilters();
        // The object names belong to the widgets of Qt's own file dialog. If the type list is not
        // found, pictured stays false and the test fails at QTRY_VERIFY.
        auto* name_box = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name_box != nullptr) name = name_box->text();
        // The types as the user sees them: the dialog, then its type list open.
        if (auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
            keep_picture(dialog->grab(), QStringLiteral("uartprog-qt-open-dialog.png"));
            types->showPopup();
            // Runs the event loop briefly so that the popup is drawn before it is grabbed.
            QTest::qWait(50);
            // The open list is a top-level window of its own, so a grab of the dialog would not
            // include it.
            keep_picture(types->view()->window()->grab(),
                         QStringLiteral("uartprog-qt-file-types.png"));
            types->hidePopup();
            pictured = true;
        }
        dialog->reject();
    });
    QTest::mouseClick(form->bt_load_bin, Qt::LeftButton);
    QTRY_VERIFY(pictured);
    QCOMPARE(filters,
             (QStringList{QStringLiteral("Binary files (*.bin)"),
                          QStringLiteral("Intel HEX (*.hex *.ihex)"),
                          QStringLiteral("Motorola S-record (*.srec *.s19 *.s28 *.s37 *.mot)"),
                          QStringLiteral("ELF (*.elf *.axf)"), QStringLiteral("All files (*.*)")}));
    QCOMPARE(name, QStringLiteral("*.bin"));
}

// Files with 2000 in their names run on a chip whose info text ends in 2000, the rest on one
// ending in 0000. The raw binary is burned under the row's same text, so the two flashes compare
// like with like.
void ImageTests::each_format_burns_as_its_raw_binary_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("info");
    for (const char* file : {"fw.hex", "fw.srec", "fw.elf", "fw-mapped.hex", "fw-mapped.elf"}) {
        QTest::newRow(file) << fixture(file) << QStringLiteral("QUELLARD ISP-V1.0 0000");
    }
    for (const char* file : {"fw-2000.hex", "fw-2000.srec", "fw-2000.elf"}) {
        QTest::newRow(file) << fixture(file) << QStringLiteral("QUELLARD ISP-V1.0 2000");
    }
}

void ImageTests::each_format_burns_as_its_raw_binary() {
    QFETCH(QString, file);
    QFETCH(QString, info);
    // Holds its own copy of the flash, since the first window and chip are gone at the end of the
    // block below. The second burn then starts on a new chip and cannot pass on bytes left by the
    // first.
    std::vector<std::uint8_t> raw_flash;
    {
        Bench raw(info);
        QVERIFY(raw.started);
        raw.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(raw.form.get()));
        raw.load(fixture("fw.bin"));
        QTRY_COMPARE(raw.form->ed_size->text(), QStringLiteral("4999"));
        QVERIFY(raw.burn());
        raw_flash = raw.sim->flash();
    }
    Bench bench(info);
    QVERIFY(bench.started);
    bench.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(bench.form.get()));
    bench.load(file);
    QTRY_COMPARE(bench.form->ed_file->text(), file);
    // The path alone proves nothing, because the file field also shows a file that failed to
    // decode. A filled checksum and no recorded box show that the image was loaded.
    QTRY_VERIFY(!bench.form->ed_sum->text().isEmpty());
    QVERIFY(bench.form->boxes.empty());
    QVERIFY(bench.burn());
    QVERIFY2(bench.form->core_log().find("Verify successful") != std::string::npos,
             bench.form->core_log().c_str());
    // Compares the whole flash, not just the 4999 bytes of the image, so a stray write elsewhere
    // fails too.
    QVERIFY(bench.sim->flash() == raw_flash);
    if (file.endsWith(QStringLiteral("fw-2000.hex"))) {
        keep_picture(bench.form->grab(), QStringLiteral("uartprog-qt-burned-hex.png"));
    }
}

void ImageTests::file_that_does_not_decode_shows_the_load_error_box() {
    FormSetup setup;
    auto form = setup.make(quell::QUELLARD, {});
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // Loads a good image first, so that the checks at the end can tell "left alone" from "never
    // set".
    answer_file_dialog(fixture("fw.hex"));
    QTest::mouseClick(form->bt_load_bin, Qt::LeftButton);
    QTRY_COMPARE(form->ed_size->text(), QStringLiteral("4999"));
    const QString sum = form->ed_sum->text();

    const QString bad = setup.dir.filePath(QStringLiteral("overlap.hex"));
    QFile f(bad);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(":0400000001020304F2\n:020002000506F1\n:00000001FF\n");
    f.close();
    answer_file_dialog(bad);
    QTest::mouseClick(form->bt_load_bin, Qt::LeftButton);
    // Exactly one box: the good load before it must not have added its own.
    QTRY_COMPARE(form->boxes.size(), std::size_t{1});
    QCOMPARE(form->boxes[0].title, QStringLiteral("Load Error"));
    QCOMPARE(
        form->boxes[0].text,
        QStringLiteral("Cannot load ") + bad +
            QStringLiteral(": line 2: address 0x00000002 is given twice, line 1 gave it first"));
    // The path stays beside the box; the image before it is in force.
    QCOMPARE(form->ed_file->text(), bad);
    QCOMPARE(form->ed_size->text(), QStringLiteral("4999"));
    QCOMPARE(form->ed_sum->text(), sum);
    keep_picture(form->grab(), QStringLiteral("uartprog-qt-refused-hex.png"));
}

QTEST_MAIN(ImageTests)
#include "image_tests.moc"
