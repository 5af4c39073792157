// Exceptions that escape a handler: shown in the exception box, and the
// program carries on. The window runs its click handlers through
// run_handler(); the application object catches what any other handler
// lets out.

#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <new>
#include <stdexcept>

#include "uartprog/gui/application.h"
#include "uartprog/gui/tests/form_fixture.h"

using namespace quell::uart::guitest;

namespace {

// What an exception box showed.
struct SeenBox {
    bool shown = false;
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// Records the next message box and presses its OK button.
void answer_box(SeenBox* seen) {
    when_modal_opens<QMessageBox>([seen](QMessageBox* box) {
        seen->shown = true;
        seen->text = box->text();
        seen->title = box->windowTitle();
        seen->icon = box->icon();
        seen->buttons = box->standardButtons();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
}

[[noreturn]] void throw_kind(const QString& thrown) {
    if (thrown == "runtime_error") throw std::runtime_error("the port table is gone");
    if (thrown == "bad_alloc") throw std::bad_alloc();
    throw 42;
}

void add_thrown_rows() {
    QTest::addColumn<QString>("thrown");  // "runtime_error", "bad_alloc" or "int"
    QTest::addColumn<QString>("text");
    QTest::newRow("std::exception: its message") << "runtime_error"
                                                 << "the port table is gone";
    QTest::newRow("std::bad_alloc") << "bad_alloc"
                                    << "std::bad_alloc";
    QTest::newRow("anything else: an empty message") << "int"
                                                     << "";
}

// An object that throws when it gets an event of its own type.
class ThrowingObject : public QObject {
public:
    static inline const QEvent::Type kThrow =
        static_cast<QEvent::Type>(QEvent::registerEventType());
    explicit ThrowingObject(QString thrown) : thrown_(std::move(thrown)) {}
    int events = 0;

protected:
    bool event(QEvent* e) override {
        if (e->type() != kThrow) return QObject::event(e);
        ++events;
        throw_kind(thrown_);
    }

private:
    QString thrown_;
};

}  // namespace

class ApplicationTests : public QObject {
    Q_OBJECT

private slots:
    void exception_from_a_click_handler_is_shown_and_the_program_goes_on_data() {
        add_thrown_rows();
    }
    void exception_from_a_click_handler_is_shown_and_the_program_goes_on();
    void exception_from_any_other_handler_is_shown_by_the_application_data() { add_thrown_rows(); }
    void exception_from_any_other_handler_is_shown_by_the_application();
};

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
    // As the window connects its buttons.
    QObject::connect(throwing, &QPushButton::clicked, &window,
                     [thrown] { run_handler([thrown] { throw_kind(thrown); }); });
    QObject::connect(other, &QPushButton::clicked, &window, [&other_clicks] { ++other_clicks; });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    for (int round = 1; round <= 2; ++round) {
        SeenBox seen;
        answer_box(&seen);
        QTest::mouseClick(throwing, Qt::LeftButton);
        QTRY_VERIFY(seen.shown);
        QCOMPARE(seen.text, text);
        QCOMPARE(seen.title, QCoreApplication::applicationName());
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QTRY_COMPARE(QApplication::activeModalWidget(), nullptr);

        // The program carries on: the window still takes clicks.
        QTest::mouseClick(other, Qt::LeftButton);
        QCOMPARE(other_clicks, round);
    }
}

void ApplicationTests::exception_from_any_other_handler_is_shown_by_the_application() {
    QFETCH(QString, thrown);
    QFETCH(QString, text);
    ThrowingObject target(thrown);
    for (int round = 1; round <= 2; ++round) {
        SeenBox seen;
        answer_box(&seen);
        // Delivered by the message loop, as the program's own events are.
        QCoreApplication::postEvent(&target, new QEvent(ThrowingObject::kThrow));
        QTRY_VERIFY(seen.shown);
        QCOMPARE(target.events, round);
        QCOMPARE(seen.text, text);
        QCOMPARE(seen.title, QCoreApplication::applicationName());
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QTRY_COMPARE(QApplication::activeModalWidget(), nullptr);
    }
}

// The suite runs under the program's own application object.
int main(int argc, char* argv[]) {
    TApplication app(argc, argv);
    TApplication::setAttribute(Qt::AA_Use96Dpi, true);
    ApplicationTests tests;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tests, argc, argv);
}

#include "application_tests.moc"
