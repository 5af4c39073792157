#include "uartprog/gui/settings_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <cerrno>

namespace {

const QString kComNameKey = QStringLiteral("Form/ComName");
const QString kComNameDefault = QStringLiteral("COM1");

// QSettings opens the file with a plain blocking open: on a FIFO that no one
// writes, the window would never appear. Only a regular file is read; the
// open here does not wait.
bool readable_regular_file(const QString& path) {
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return regular;
}

// A file that does not exist yet may be made; anything else there but a
// regular file is left alone (saving would replace a FIFO or a link to a
// device with a file of ours).
bool may_write(const QString& path) {
    struct stat st {};
    if (stat(QFile::encodeName(path).constData(), &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

}  // namespace

TSettingsFiles settings_files_for(const QString& executable_path, const TCanWrite& can_write) {
    const QFileInfo exe(executable_path);
    QString name = exe.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot >= 0) name.truncate(dot);
    name += QStringLiteral(".INI");

    const QString folder = exe.absolutePath();
    const QString beside = QDir(folder).filePath(name);
    const QString asked = QFileInfo::exists(beside) ? beside : folder;
    const bool writable = can_write ? can_write(asked) : QFileInfo(asked).isWritable();
    if (writable) return {beside, beside};

    const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (config.isEmpty()) return {beside, beside};
    // An installed program's file, which the user cannot change, still
    // gives the port until the user's own file exists.
    const QString own = QDir(config).filePath(name);
    return {QFileInfo::exists(own) ? own : beside, own};
}

QString read_com_name(const TSettingsFiles& files) {
    // Not a regular file: as if there were none.
    if (!readable_regular_file(files.read)) return kComNameDefault;
    const QSettings ini(files.read, QSettings::IniFormat);
    return ini.value(kComNameKey, kComNameDefault).toString();
}

bool save_com_name(const TSettingsFiles& files, const QString& current) {
    if (current == read_com_name(files)) return false;
    if (!may_write(files.write)) return false;
    QSettings ini(files.write, QSettings::IniFormat);
    ini.setValue(kComNameKey, current);
    ini.sync();
    return true;
}
