// The dialog program, bound to one part when it is built
// (QUELL_HIDPROG_PART is QUELLARD or QUELLINE).

#include <QCommandLineParser>

#include "common/part.h"
#include "hidprog/gui/isp_app.h"

#ifndef QUELL_HIDPROG_PART
#error "QUELL_HIDPROG_PART must name the part this program is built for"
#endif

namespace {

constexpr const quell::Part& kPart = quell::QUELL_HIDPROG_PART;

// The file and product version of the program.
constexpr const char* kVersion = "1.1.5.0";

}  // namespace

int main(int argc, char* argv[]) {
    CIspApp app(argc, argv);
    CIspApp::setApplicationVersion(QString::fromLatin1(kVersion));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("USB HID programmer for the %1 (%2 KB)")
            .arg(QString::fromLatin1(kPart.name.data(), static_cast<qsizetype>(kPart.name.size())))
            .arg(kPart.flash_size / 1024));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(app);

    app.InitInstance(kPart, {});
    return 0;
}
