// Which INI file the window reads its remembered port from and writes it
// to, and the reading and writing of that one key. Qt Core only: no widget.
#pragma once

#include <QString>

#include <functional>

// Where the remembered port is read from and written to.
struct TSettingsFiles {
    QString read;   // at start-up, and again when the window goes
    QString write;  // when the window goes with another port selected
};

// Whether a file or folder can be written.
using TCanWrite = std::function<bool(const QString& path)>;

// The settings files for an executable. The file beside it is its path with
// the extension replaced by ".INI" (appended when it has none); where that
// file, or the folder when the file does not exist, cannot be written, the
// same name in the user's configuration folder is written instead, and read
// too once it exists. Until then the file beside the executable still
// provides the remembered port. can_write empty: as the file system says.
TSettingsFiles settings_files_for(const QString& executable_path, const TCanWrite& can_write = {});

// "ComName" of section "Form" in the file read; "COM1" when the file or the
// key is missing. Anything there but a regular file (a FIFO, a device, a
// folder) counts as missing, and reading it never waits.
QString read_com_name(const TSettingsFiles& files);

// Writes `current` as "ComName" when it differs (exactly) from what
// read_com_name gives, so no file is made for a selection equal to the
// default. Never writes where something other than a regular file is in
// the way. True when it wrote.
bool save_com_name(const TSettingsFiles& files, const QString& current);
