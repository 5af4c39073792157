// The window's settings file on Linux: which INI file holds the remembered
// port (the rule is the model's, uartprog/model/settings.h, asked here of
// Linux's file system) and the profile calls Linux lacks, done on the file
// by the rules of Windows' own (uartprog/model/ini_text.h). Qt Core only:
// no widget.
#pragma once

#include <QString>

#include <functional>

#include "uartprog/model/settings.h"

// Where the remembered port is read from and written to.
struct TSettingsFiles {
    QString read;   // at start-up, and again when the window goes
    QString write;  // when the window goes with another port selected
};

// Whether a file or folder can be written.
using TCanWrite = std::function<bool(const QString& path)>;

// The settings files for an executable: the file beside it is its path with
// the extension replaced by ".INI" (appended when it has none); where that
// file, or the folder when the file does not exist, cannot be written, the
// same name in the user's configuration folder is written instead, and read
// too once it exists. Until then the file beside the executable still
// provides the remembered port. can_write empty: as the file system says.
TSettingsFiles settings_files_for(const QString& executable_path, const TCanWrite& can_write = {});

// The profile calls on Linux's files. Only a regular file is read, and
// reading never waits (a FIFO counts as missing); a file is only ever
// written where a regular file or nothing is, in place, its folder made
// when missing.
const quell::uart::Profile& settings_profile();

quell::uart::SettingsFiles to_model(const TSettingsFiles& files);

// "ComName" of section "Form" in the file read; "COM1" when the file or the
// key is missing or cannot be read.
QString read_com_name(const TSettingsFiles& files);

// Writes `current` as "ComName" when it differs (exactly) from what
// read_com_name gives, so no file is made for a selection equal to the
// default. True when it wrote.
bool save_com_name(const TSettingsFiles& files, const QString& current);
