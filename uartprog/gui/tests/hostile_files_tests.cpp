// The window against files that are not regular files: a FIFO no one
// writes, links to devices, a folder. As the settings file they count as
// missing and are never written; as the image of Load Bin they are files
// that cannot be opened. Nothing waits on them.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTest>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "uartprog/gui/settings_files.h"
#include "uartprog/gui/tests/form_fixture.h"

using namespace quell::uart::guitest;
using quell::QUELLARD;

namespace {

// Bounds a call that a fault would leave blocked in the open of a FIFO:
// once the bound has passed, a writer keeps opening the FIFO, which lets
// the blocked open through, and the test fails on released().
class FifoValve {
public:
    explicit FifoValve(const QString& fifo, std::chrono::seconds bound = std::chrono::seconds(10))
        : path_(QFile::encodeName(fifo)), thread_([this, bound] { run(bound); }) {}
    ~FifoValve() { stop(); }
    FifoValve(const FifoValve&) = delete;
    FifoValve& operator=(const FifoValve&) = delete;

    // True when the call under test had to be let through.
    bool released() {
        stop();
        return released_;
    }

private:
    void run(std::chrono::seconds bound) {
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, bound, [this] { return done_; })) return;
        released_ = true;
        while (!done_) {
            const int fd = open(path_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) close(fd);
            wake_.wait_for(lock, std::chrono::milliseconds(10), [this] { return done_; });
        }
    }
    void stop() {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    QByteArray path_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool released_ = false;
    std::thread thread_;
};

QString kind_of(const struct stat& st) {
    if (S_ISFIFO(st.st_mode)) return QStringLiteral("FIFO");
    if (S_ISDIR(st.st_mode)) return QStringLiteral("folder");
    if (S_ISLNK(st.st_mode)) return QStringLiteral("link");
    if (S_ISCHR(st.st_mode)) return QStringLiteral("character device");
    if (S_ISREG(st.st_mode)) return QStringLiteral("file");
    return QStringLiteral("other");
}

// What lies at a path and, for a link, where it leads and what is there;
// found without opening anything.
QString kind_at(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (lstat(native.constData(), &st) != 0) return QStringLiteral("nothing");
    QString kind = kind_of(st);
    if (S_ISLNK(st.st_mode)) {
        kind += QStringLiteral(" to ") + QFile::symLinkTarget(path) + QStringLiteral(", a ");
        kind += stat(native.constData(), &st) == 0 ? kind_of(st) : QStringLiteral("nothing");
    }
    return kind;
}

// Makes `kind` ("fifo", "/dev/zero", "/dev/null", "folder") at `path`; a
// device is a link to it. A settings file that is saved in spite of all
// replaces the link's target: as root that would be the system's own
// /dev/null, so root links to a node of the same device beside `path`
// instead, which is the test's to lose.
bool make_hostile(const QString& kind, const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    if (kind == QStringLiteral("fifo")) return mkfifo(native.constData(), 0600) == 0;
    if (kind == QStringLiteral("folder")) return QDir().mkpath(path);
    if (geteuid() != 0) return QFile::link(kind, path);
    struct stat device {};
    if (stat(QFile::encodeName(kind).constData(), &device) != 0) return false;
    const QString node = path + QStringLiteral(".device");
    if (mknod(QFile::encodeName(node).constData(), S_IFCHR | 0666, device.st_rdev) != 0) {
        return false;
    }
    return QFile::link(node, path);
}

QString write_image(const QTemporaryDir& dir, const QString& name, const QByteArray& content) {
    QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(content);
    return path;
}

void hostile_rows(bool with_folder) {
    QTest::addColumn<QString>("kind");
    QTest::newRow("a FIFO no one writes") << "fifo";
    QTest::newRow("a link to /dev/zero") << "/dev/zero";
    QTest::newRow("a link to /dev/null") << "/dev/null";
    if (with_folder) QTest::newRow("a folder") << "folder";
}

}  // namespace

class HostileFilesTests : public QObject {
    Q_OBJECT

private slots:
    void settings_that_are_no_regular_file_are_read_as_missing_data();
    void settings_that_are_no_regular_file_are_read_as_missing();
    void window_starts_with_the_default_port_and_leaves_such_settings_alone_data();
    void window_starts_with_the_default_port_and_leaves_such_settings_alone();
    void load_bin_refuses_what_is_no_regular_file_as_a_file_that_cannot_be_opened_data();
    void load_bin_refuses_what_is_no_regular_file_as_a_file_that_cannot_be_opened();
};

void HostileFilesTests::settings_that_are_no_regular_file_are_read_as_missing_data() {
    hostile_rows(true);
}

// The settings functions on their own: the default port, nothing written.
void HostileFilesTests::settings_that_are_no_regular_file_are_read_as_missing() {
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("uartprog.INI"));
    QVERIFY(make_hostile(kind, path));
    const QString before = kind_at(path);
    const TSettingsFiles files{path, path};
    FifoValve valve(path);
    QCOMPARE(read_com_name(files), QStringLiteral("COM1"));
    QVERIFY(!save_com_name(files, QStringLiteral("COM3")));
    QVERIFY2(!valve.released(), "reading the settings waited on the FIFO");
    QCOMPARE(kind_at(path), before);
}

void HostileFilesTests::window_starts_with_the_default_port_and_leaves_such_settings_alone_data() {
    hostile_rows(true);
}

// The whole window: it comes up (the FIFO no longer keeps it from
// appearing) with COM1 preselected as for a missing file, and closing it
// with another port selected changes nothing at the settings' path.
void HostileFilesTests::window_starts_with_the_default_port_and_leaves_such_settings_alone() {
    QFETCH(QString, kind);
    FormSetup setup;
    const QString path = setup.settings_path();
    QVERIFY(make_hostile(kind, path));
    const QString before = kind_at(path);
    FifoValve valve(path);
    {
        auto form = setup.make(QUELLARD, {"COM3", "COM1"});
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QCOMPARE(form->cb_com->currentText(), QStringLiteral("COM1"));
        QVERIFY(form->boxes.empty());
        form->cb_com->setCurrentText(QStringLiteral("COM3"));
    }
    QVERIFY2(!valve.released(), "the window waited on the FIFO");
    QCOMPARE(kind_at(path), before);
}

void HostileFilesTests::
    load_bin_refuses_what_is_no_regular_file_as_a_file_that_cannot_be_opened_data() {
    // A folder picked in the dialog opens the folder instead; the core's
    // tests cover a folder as the image.
    hostile_rows(false);
}

void HostileFilesTests::load_bin_refuses_what_is_no_regular_file_as_a_file_that_cannot_be_opened() {
    QFETCH(QString, kind);
    FormSetup setup;
    auto form = setup.make(QUELLARD, {});
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    const QString good = write_image(setup.dir, QStringLiteral("abc.bin"), "abc");
    answer_file_dialog(good);
    QTest::mouseClick(form->bt_load_bin, Qt::LeftButton);
    QCOMPARE(form->ed_size->text(), QStringLiteral("3"));
    form->Button1Click();

    const QString bad = setup.dir.filePath(QStringLiteral("zero.bin"));
    QVERIFY(make_hostile(kind, bad));
    FifoValve valve(bad);
    answer_file_dialog(bad);
    QTest::mouseClick(form->bt_load_bin, Qt::LeftButton);
    QVERIFY2(!valve.released(), "Load Bin waited on the FIFO");

    QCOMPARE(form->boxes.size(), std::size_t{1});
    QCOMPARE(form->boxes[0].text, QStringLiteral("Cannot open file: ") + bad);
    QCOMPARE(form->boxes[0].title, QStringLiteral("Load Error"));
    QCOMPARE(form->ed_file->text(), bad);
    QCOMPARE(form->ed_size->text(), QStringLiteral("3"));
    QCOMPARE(form->ed_sum->text(), QStringLiteral("F5F0"));
    QCOMPARE(form->MemoLog->toPlainText(), QString());
}

QTEST_MAIN(HostileFilesTests)
#include "hostile_files_tests.moc"
