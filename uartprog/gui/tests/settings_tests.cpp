// Which INI file the window reads and writes, and the one key in it, with
// no widget and no display: the policy on its own.

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "uartprog/gui/settings_files.h"

namespace {

void write_file(const QString& path, const QByteArray& content) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

}  // namespace

class SettingsTests : public QObject {
    Q_OBJECT

private slots:
    void settings_file_is_named_after_the_executable_data();
    void settings_file_is_named_after_the_executable();
    void settings_go_to_the_config_folder_where_the_file_beside_cannot_be_written_data();
    void settings_go_to_the_config_folder_where_the_file_beside_cannot_be_written();
    void the_port_is_written_only_when_it_differs_from_the_one_read_data();
    void the_port_is_written_only_when_it_differs_from_the_one_read();
    void key_and_section_are_found_and_rewritten_in_any_case_data();
    void key_and_section_are_found_and_rewritten_in_any_case();
};

void SettingsTests::settings_file_is_named_after_the_executable_data() {
    QTest::addColumn<QString>("program");   // inside a writable folder
    QTest::addColumn<QString>("settings");  // in the same folder
    QTest::newRow("no extension: appended") << "uartprog-quellard"
                                            << "uartprog-quellard.INI";
    QTest::newRow("extension replaced") << "prog.exe"
                                        << "prog.INI";
    QTest::newRow("only the last extension") << "prog.v2.bin"
                                             << "prog.v2.INI";
    QTest::newRow("a dot in a folder is no extension") << "tools.d/uartprog"
                                                       << "tools.d/uartprog.INI";
}

void SettingsTests::settings_file_is_named_after_the_executable() {
    QFETCH(QString, program);
    QFETCH(QString, settings);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("tools.d")));
    const TSettingsFiles files = settings_files_for(dir.filePath(program));
    QCOMPARE(files.read, dir.filePath(settings));
    QCOMPARE(files.write, dir.filePath(settings));
}

void SettingsTests::
    settings_go_to_the_config_folder_where_the_file_beside_cannot_be_written_data() {
    QTest::addColumn<bool>("beside_exists");
    QTest::addColumn<bool>("own_exists");  // the user's file in the configuration folder
    QTest::addColumn<bool>("writable");    // what the check answers
    QTest::addColumn<QString>("asked");    // what the check is asked about: "file" or "folder"
    QTest::addColumn<QString>("read");     // "beside" or "own"
    QTest::addColumn<QString>("write");

    QTest::newRow("writable file beside: read and written there, the user's file unused")
        << true << true << true << "file"
        << "beside"
        << "beside";
    QTest::newRow("no file, writable folder: beside") << false << false << true << "folder"
                                                      << "beside"
                                                      << "beside";
    QTest::newRow(
        "read-only file beside, no file of the user's: read beside, written to the user's")
        << true << false << false << "file"
        << "beside"
        << "own";
    QTest::newRow("read-only file beside and a file of the user's: the user's")
        << true << true << false << "file"
        << "own"
        << "own";
    QTest::newRow("no file, read-only folder: written to the user's")
        << false << false << false << "folder"
        << "beside"
        << "own";
    QTest::newRow("no file, read-only folder, a file of the user's: the user's")
        << false << true << false << "folder"
        << "own"
        << "own";
}

void SettingsTests::settings_go_to_the_config_folder_where_the_file_beside_cannot_be_written() {
    QFETCH(bool, beside_exists);
    QFETCH(bool, own_exists);
    QFETCH(bool, writable);
    QFETCH(QString, asked);
    QFETCH(QString, read);
    QFETCH(QString, write);

    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("uartprog-quellard"));
    const QString beside = program + QStringLiteral(".INI");
    const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    QVERIFY(!config.isEmpty());
    const QString own = QDir(config).filePath(QStringLiteral("uartprog-quellard.INI"));
    QDir(config).removeRecursively();
    if (beside_exists) write_file(beside, "[Form]\nComName=COM5\n");
    if (own_exists) {
        QVERIFY(QDir().mkpath(config));
        write_file(own, "[Form]\nComName=COM6\n");
    }

    QStringList questions;
    const TSettingsFiles files = settings_files_for(program, [&](const QString& path) {
        questions << path;
        return writable;
    });
    QDir(config).removeRecursively();
    QCOMPARE(questions, QStringList{asked == "file" ? beside : dir.path()});
    QCOMPARE(files.read, read == "own" ? own : beside);
    QCOMPARE(files.write, write == "own" ? own : beside);
}

void SettingsTests::the_port_is_written_only_when_it_differs_from_the_one_read_data() {
    QTest::addColumn<QByteArray>("read_file");  // empty: no file to read
    QTest::addColumn<QString>("read");          // what read_com_name gives
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("written");
    QTest::newRow("no file: COM1, and COM1 again writes nothing") << QByteArray() << "COM1"
                                                                  << "COM1" << false;
    QTest::newRow("no file, another port: written") << QByteArray() << "COM1"
                                                    << "COM3" << true;
    QTest::newRow("the same port: nothing") << QByteArray("[Form]\nComName=COM5\n") << "COM5"
                                            << "COM5" << false;
    QTest::newRow("names are compared exactly") << QByteArray("[Form]\nComName=COM5\n") << "COM5"
                                                << "com5" << true;
    QTest::newRow("no key: COM1") << QByteArray("[Other]\nComName=COM5\n") << "COM1"
                                  << "COM1" << false;
    QTest::newRow("an empty selection is written") << QByteArray("[Form]\nComName=COM5\n") << "COM5"
                                                   << "" << true;
}

// Read from one file and written to another, as for an installed program.
void SettingsTests::the_port_is_written_only_when_it_differs_from_the_one_read() {
    QFETCH(QByteArray, read_file);
    QFETCH(QString, read);
    QFETCH(QString, current);
    QFETCH(bool, written);
    QTemporaryDir dir;
    const TSettingsFiles files{dir.filePath(QStringLiteral("beside.INI")),
                               dir.filePath(QStringLiteral("own.INI"))};
    if (!read_file.isEmpty()) write_file(files.read, read_file);
    QCOMPARE(read_com_name(files), read);
    QCOMPARE(save_com_name(files, current), written);
    QCOMPARE(QFile::exists(files.write), written);
    if (written) {
        QCOMPARE(QSettings(files.write, QSettings::IniFormat)
                     .value(QStringLiteral("Form/ComName"))
                     .toString(),
                 current);
    }
}

void SettingsTests::key_and_section_are_found_and_rewritten_in_any_case_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("read");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QByteArray>("after");  // the same as before: nothing written
    QTest::newRow("another case, the same port: nothing written")
        << QByteArray("[form]\ncomname=COM5\n") << "COM5"
        << "COM5" << QByteArray("[form]\ncomname=COM5\n");
    QTest::newRow("another case, another port: rewritten in its own line")
        << QByteArray("[FORM]\r\nCOMNAME=COM5\r\nTop=4\r\n") << "COM5"
        << "COM3" << QByteArray("[FORM]\r\nCOMNAME=COM3\r\nTop=4\r\n");
    QTest::newRow("spaces and quotes around the value are not part of it")
        << QByteArray("[Form]\nComName = \"COM5\"\n") << "COM5"
        << "COM5" << QByteArray("[Form]\nComName = \"COM5\"\n");
    QTest::newRow("only the first section of the name counts")
        << QByteArray("[Form]\nTop=1\n[form]\nComName=COM5\n") << "COM1"
        << "COM1" << QByteArray("[Form]\nTop=1\n[form]\nComName=COM5\n");
}

// As Windows' profile calls find them: the Windows build and this one read
// one file alike.
void SettingsTests::key_and_section_are_found_and_rewritten_in_any_case() {
    QFETCH(QByteArray, before);
    QFETCH(QString, read);
    QFETCH(QString, current);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("uartprog.INI"));
    write_file(path, before);
    const TSettingsFiles files{path, path};
    QCOMPARE(read_com_name(files), read);
    QCOMPARE(save_com_name(files, current), before != after);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), after);
}

QTEST_GUILESS_MAIN(SettingsTests)
#include "settings_tests.moc"
