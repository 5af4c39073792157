#include "uartprog/gui/settings_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <optional>
#include <string>

#include "uartprog/model/ini_text.h"

namespace {

// A settings file larger than this is none of ours: read as missing.
constexpr off_t kLargestSettingsFile = 1 << 20;

// The bytes of a regular file. The open does not wait: on a FIFO that no one
// writes, a plain open would keep the window from ever appearing.
std::optional<std::string> read_regular_file(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> text;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kLargestSettingsFile) {
        text.emplace();
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                text.reset();
                break;
            }
            if (n == 0) break;
            text->append(buffer, static_cast<std::size_t>(n));
            if (text->size() > static_cast<std::size_t>(kLargestSettingsFile)) {
                text.reset();
                break;
            }
        }
    }
    close(fd);
    return text;
}

// A file that does not exist yet may be made; anything else there but a
// regular file is left alone (saving would replace a FIFO or a link to a
// device with a file of ours).
bool may_write(const std::string& path, bool& exists) {
    struct stat st {};
    exists = stat(path.c_str(), &st) == 0;
    if (!exists) return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

class FileProfile final : public quell::uart::Profile {
public:
    std::string read_string(const std::string& path, std::string_view section, std::string_view key,
                            std::string_view fallback) const override {
        const std::optional<std::string> text = read_regular_file(path);
        if (!text) return std::string(fallback);
        return quell::uart::ini_value(*text, section, key).value_or(std::string(fallback));
    }

    bool write_string(const std::string& path, std::string_view section, std::string_view key,
                      std::string_view value) const override {
        bool exists = false;
        if (!may_write(path, exists)) return false;
        std::string text;
        if (exists) {
            // What cannot be read is not written over.
            const std::optional<std::string> old = read_regular_file(path);
            if (!old) return false;
            text = *old;
        } else {
            const QString folder = QFileInfo(QFile::decodeName(path.c_str())).absolutePath();
            if (!QDir().mkpath(folder)) return false;
        }
        const std::string updated = quell::uart::ini_with_value(text, section, key, value);
        const int fd =
            open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0) return false;
        struct stat st {};
        const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) == 0 &&
                        write_all(fd, updated);
        return close(fd) == 0 && ok;
    }
};

// Linux's answers to the settings rule's questions.
class Folders final : public quell::uart::SettingsFolders {
public:
    explicit Folders(const TCanWrite& can_write) : can_write_(can_write) {}
    const quell::uart::PathStyle& style() const override { return quell::uart::kPosixPaths; }
    bool exists(const std::string& path) const override {
        return QFileInfo::exists(QFile::decodeName(path.c_str()));
    }
    bool can_write(const std::string& path) const override {
        const QString p = QFile::decodeName(path.c_str());
        return can_write_ ? can_write_(p) : QFileInfo(p).isWritable();
    }
    std::string user_folder() const override {
        return QFile::encodeName(
                   QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
            .toStdString();
    }

private:
    const TCanWrite& can_write_;
};

std::string native(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString from_native(const std::string& path) { return QFile::decodeName(path.c_str()); }

}  // namespace

const quell::uart::Profile& settings_profile() {
    static const FileProfile profile;
    return profile;
}

quell::uart::SettingsFiles to_model(const TSettingsFiles& files) {
    return {native(files.read), native(files.write)};
}

TSettingsFiles settings_files_for(const QString& executable_path, const TCanWrite& can_write) {
    const Folders folders(can_write);
    const quell::uart::SettingsFiles files = quell::uart::settings_files_for(
        native(QFileInfo(executable_path).absoluteFilePath()), folders);
    return {from_native(files.read), from_native(files.write)};
}

QString read_com_name(const TSettingsFiles& files) {
    return QString::fromStdString(quell::uart::read_com_name(settings_profile(), to_model(files)));
}

bool save_com_name(const TSettingsFiles& files, const QString& current) {
    return quell::uart::save_com_name(settings_profile(), to_model(files), current.toStdString());
}
