// The program's application object: an exception that escapes a click
// handler is shown in a message box, and the program carries on.

#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <new>
#include <stdexcept>

#include "application.h"
#include "form_fixture.h"

using namespace quell::uart::guitest;

class ApplicationTests : public QObject {
    Q_OBJECT

private slots:
    void exception_from_a_click_handler_is_shown_and_the_program_goes_on_data();
    void exception_from_a_click_handler_is_shown_and_the_program_goes_on();
};

void ApplicationTests::exception_from_a_click_handler_is_shown_and_the_program_goes_on_data() {
    QTest::addColumn<QString>("thrown");  // "runtime_error", "bad_alloc" or "int"
    QTest::addColumn<QString>("text");
    QTest::newRow("std::exception: its message") << "runtime_error" << "the port table is gone";
    QTest::newRow("std::bad_alloc") << "bad_alloc" << "std::bad_alloc";
    QTest::newRow("anything else: an empty message") << "int" << "";
}

void ApplicationTests::exception_from_a_click_handler_is_shown_and_the_program_goes_on() {
    QFETCH(QString, thrown);
    QFETCH(QString, text);

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* throwing = new QPushButton(QStringLiteral("throw"), &window);
    auto* other = new QPushButton(QStringLiteral("other"), &window);
    layout->addWidget(throwing);
    layout->addWidget(other);
    int other_clicks = 0;
    QObject::connect(throwing, &QPushButton::clicked, &window, [thrown] {
        if (thrown == "runtime_error") throw std::runtime_error("the port table is gone");
        if (thrown == "bad_alloc") throw std::bad_alloc();
        throw 42;
    });
    QObject::connect(other, &QPushButton::clicked, &window, [&other_clicks] { ++other_clicks; });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    for (int round = 1; round <= 2; ++round) {
        bool shown = false;
        QString shown_text;
        QString shown_title;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        when_modal_opens<QMessageBox>([&](QMessageBox* box) {
            shown = true;
            shown_text = box->text();
            shown_title = box->windowTitle();
            icon = box->icon();
            buttons = box->standardButtons();
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        QTest::mouseClick(throwing, Qt::LeftButton);
        QTRY_VERIFY(shown);
        QCOMPARE(shown_text, text);
        QCOMPARE(shown_title, QCoreApplication::applicationName());
        QCOMPARE(icon, QMessageBox::Critical);
        QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QTRY_COMPARE(QApplication::activeModalWidget(), nullptr);

        // The program carries on: the window still takes clicks.
        QTest::mouseClick(other, Qt::LeftButton);
        QCOMPARE(other_clicks, round);
    }
}

// The suite runs under the program's own application object.
int main(int argc, char* argv[]) {
    TApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    ApplicationTests tests;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tests, argc, argv);
}

#include "application_tests.moc"
