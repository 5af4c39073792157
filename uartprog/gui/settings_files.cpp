#include "uartprog/gui/settings_files.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {

const QString kComNameKey = QStringLiteral("Form/ComName");
const QString kComNameDefault = QStringLiteral("COM1");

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
    const QSettings ini(files.read, QSettings::IniFormat);
    return ini.value(kComNameKey, kComNameDefault).toString();
}

bool save_com_name(const TSettingsFiles& files, const QString& current) {
    if (current == read_com_name(files)) return false;
    QSettings ini(files.write, QSettings::IniFormat);
    ini.setValue(kComNameKey, current);
    ini.sync();
    return true;
}
