// The command line of a window program, read before any QApplication
// exists: a QApplication aborts without a display, and --help and --version
// must still print there.
//
//   struct CommandLine {                  // the program's own options
//       QCommandLineParser parser;
//       QCommandLineOption help_option = parser.addHelpOption();
//       QCommandLineOption version_option = parser.addVersionOption();
//       ...
//   };
//   const QStringList arguments = window_program_arguments(argc, argv);
//   if (answer_text_only<CommandLine>(argc, argv, arguments)) return 0;
#pragma once

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QString>
#include <QStringList>

namespace quell::qtsupport {

// Without the options QGuiApplication and QApplication take for themselves:
// without a window they are never read, and the program's parser would call
// them unknown.
QStringList without_window_options(const QStringList& arguments);

// argv as the program's parser should see it.
QStringList window_program_arguments(int argc, char* argv[]);

// Prints --help, --help-all or --version when that is what the arguments ask
// for, with the program's CommandLine, and says whether it did; a program
// told true has nothing left to do.
template <typename CommandLine>
bool answer_text_only(int& argc, char* argv[], const QStringList& arguments) {
    {
        CommandLine line;
        line.parser.parse(arguments);
        if (!line.parser.isSet(line.help_option) && !line.parser.isSet(line.version_option) &&
            !arguments.contains(QStringLiteral("--help-all")))
            return false;
    }
    const QCoreApplication text_only(argc, argv);
    CommandLine line;
    line.parser.process(arguments);  // prints and ends the program
    return true;
}

}  // namespace quell::qtsupport
