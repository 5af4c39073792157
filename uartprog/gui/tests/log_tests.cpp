// The log: texts land at its end as lines, whole however long, in the order
// they were written from whichever thread, and "clr" empties it.

#include <QKeyCombination>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include <string>
#include <thread>

#include "uartprog/core/log.h"
#include "uartprog/gui/tests/form_fixture.h"

using namespace quell::uart::guitest;
using quell::QUELLARD;

class LogTests : public QObject {
    Q_OBJECT

private slots:
    void line_ends_become_line_breaks_data();
    void line_ends_become_line_breaks();
    void bytes_beyond_ascii_are_kept_data();
    void bytes_beyond_ascii_are_kept();
    void long_text_is_shown_whole_data();
    void long_text_is_shown_whole();
    void log_shows_its_end();
    void text_lands_at_the_end_wherever_the_caret_was_put_data();
    void text_lands_at_the_end_wherever_the_caret_was_put();
    void clr_empties_the_log_and_the_next_text_starts_at_the_top();
    void texts_from_an_action_thread_arrive_in_order();
};

void LogTests::line_ends_become_line_breaks_data() {
    QTest::addColumn<QStringList>("texts");  // as the core passes them
    QTest::addColumn<QString>("shown");

    QTest::newRow("CR LF ends a line")
        << QStringList{"get_info: QUELLARD ISP-V1.0 0000\r\n", "file size= 3\r\n"}
        << "get_info: QUELLARD ISP-V1.0 0000\nfile size= 3\n";
    QTest::newRow("LF alone ends a line")
        << QStringList{"  read size =     3, CRC16 = F5F0\n", "-----\r\n"}
        << "  read size =     3, CRC16 = F5F0\n-----\n";
    QTest::newRow("no line end: the next text follows on the same line")
        << QStringList{"File size error !!", "read file: a.bin\r\n"}
        << "File size error !!read file: a.bin\n";
    QTest::newRow("a text that starts with CR LF")
        << QStringList{"Begin programming.............\r\n", "\r\n*** ERROR, Abort! ***\r\n"}
        << "Begin programming.............\n\n*** ERROR, Abort! ***\n";
    QTest::newRow("CR LF split over two texts is one break") << QStringList{"a\r", "\nb"} << "a\nb";
    QTest::newRow("a lone CR breaks the line") << QStringList{"a\rb"} << "a\nb";
    QTest::newRow("CR CR LF is two breaks") << QStringList{"a\r\r\n", "b"} << "a\n\nb";
    QTest::newRow("empty texts add nothing") << QStringList{"", "a", ""} << "a";
}

void LogTests::line_ends_become_line_breaks() {
    QFETCH(QStringList, texts);
    QFETCH(QString, shown);
    FormSetup setup;
    auto form = setup.make(QUELLARD, {});
    for (const QString& t : texts) quell::uart::log_append(*form, t.toStdString().c_str());
    QCOMPARE(form->MemoLog->toPlainText(), shown);
    QCOMPARE(form->MemoLog->toPlainText(), as_lines(texts.join(QString())));
}

void LogTests::bytes_beyond_ascii_are_kept_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("UTF-8 is read as UTF-8")
        << QByteArray("read file: /tmp/\xC2\xB5\x63/\xE6\x97\xA5.bin\n")
        << QString::fromUtf8("read file: /tmp/\u00B5c/\u65E5.bin\n");
    QTest::newRow("the chip's information text, byte for byte")
        << QByteArray("get_info: QUELLARD ISP\xB5V1.0 0000\r\n")
        << QString::fromUtf8("get_info: QUELLARD ISP\u00B5V1.0 0000\n");
    QTest::newRow("not UTF-8 as a whole: every byte as it is, pairs that look like UTF-8 too")
        << QByteArray("\xC2\xB5 \xB5 \xFF\xFE")
        << QString::fromUtf8("\u00C2\u00B5 \u00B5 \u00FF\u00FE");
    QTest::newRow("a sequence cut short at the end")
        << QByteArray("abc\xC3") << QString::fromUtf8("abc\u00C3");
    QTest::newRow("an overlong form is not UTF-8")
        << QByteArray("\xC0\xAF") << QString::fromUtf8("\u00C0\u00AF");
}

void LogTests::bytes_beyond_ascii_are_kept() {
    QFETCH(QByteArray, text);
    QFETCH(QString, shown);
    FormSetup setup;
    auto form = setup.make(QUELLARD, {});
    quell::uart::log_append(*form, "> ");
    quell::uart::log_append(*form, text.constData());
    QCOMPARE(form->MemoLog->toPlainText(), QStringLiteral("> ") + shown);
    QVERIFY(!form->MemoLog->toPlainText().contains(QChar::ReplacementCharacter));
}

void LogTests::long_text_is_shown_whole_data() {
    QTest::addColumn<int>("length");
    for (int n : {999, 1000, 1001, 2000, 12345}) QTest::addRow("%d characters", n) << n;
}

void LogTests::long_text_is_shown_whole() {
    QFETCH(int, length);
    std::string text;
    for (int i = 0; i < length; ++i) text.push_back(static_cast<char>('0' + i % 10));
    FormSetup setup;
    auto form = setup.make(QUELLARD, {});
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    quell::uart::log_printf(*form, "%s", text.c_str());
    quell::uart::log_printf(*form, "<%s>\r\n", text.c_str());
    const QString t = QString::fromStdString(text);
    QCOMPARE(form->MemoLog->toPlainText(), t + QLatin1Char('<') + t + QStringLiteral(">\n"));
    QCOMPARE(form->MemoLog->document()->blockCount(), 2);
}

void LogTests::log_shows_its_end() {
    FormSetup setup;
    auto form = setup.make(QUELLARD, {});
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    for (int i = 0; i < 300; ++i) quell::uart::log_printf(*form, "line %d\r\n", i);
    quell::uart::log_append(*form, "last, without a line end");
    QScrollBar* bar = form->MemoLog->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QTRY_COMPARE(bar->value(), bar->maximum());
    const QTextCursor caret = form->MemoLog->textCursor();
    QVERIFY(caret.atEnd());
    QVERIFY(!caret.hasSelection());
    QVERIFY(form->MemoLog->viewport()->rect().intersects(form->MemoLog->cursorRect()));
}

void LogTests::text_lands_at_the_end_wherever_the_caret_was_put_data() {
    // What the user did in the log before the next text came, as keys.
    QTest::addColumn<QList<QKeyCombination>>("keys");
    QTest::newRow("caret moved to the start") << QList<QKeyCombination>{Qt::CTRL | Qt::Key_Home};
    QTest::newRow("the first line selected")
        << QList<QKeyCombination>{Qt::CTRL | Qt::Key_Home, Qt::SHIFT | Qt::Key_Down};
    QTest::newRow("a word in the middle selected") << QList<QKeyCombination>{
        Qt::CTRL | Qt::Key_Home, Qt::Key_Down, Qt::CTRL | Qt::SHIFT | Qt::Key_Right};
    QTest::newRow("everything selected") << QList<QKeyCombination>{Qt::CTRL | Qt::Key_A};
}

void LogTests::text_lands_at_the_end_wherever_the_caret_was_put() {
    QFETCH(QList<QKeyCombination>, keys);
    FormSetup setup;
    auto form = setup.make(QUELLARD, {});
    form->show();
    QApplication::setActiveWindow(form.get());
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    quell::uart::log_append(*form, "first line\r\nsecond line\r\nthird");
    const QString before = form->MemoLog->toPlainText();

    form->MemoLog->setFocus();
    for (const QKeyCombination k : keys)
        QTest::keyClick(form->MemoLog, k.key(), k.keyboardModifiers());
    const QTextCursor moved = form->MemoLog->textCursor();
    QVERIFY(!moved.atEnd() || moved.hasSelection());

    quell::uart::log_append(*form, " line\r\nnext\r\n");
    QCOMPARE(form->MemoLog->toPlainText(), before + QStringLiteral(" line\nnext\n"));
    const QTextCursor caret = form->MemoLog->textCursor();
    QVERIFY(caret.atEnd());
    QVERIFY(!caret.hasSelection());
    // The log keeps no history of its texts to undo.
    QCOMPARE(form->MemoLog->document()->availableUndoSteps(), 0);
}

void LogTests::clr_empties_the_log_and_the_next_text_starts_at_the_top() {
    FormSetup setup;
    auto form = setup.make(QUELLARD, {});
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    for (int i = 0; i < 50; ++i) quell::uart::log_printf(*form, "line %d\r\n", i);
    // A CR left hanging before the clear does not swallow a later LF.
    quell::uart::log_append(*form, "half\r");
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QCOMPARE(form->MemoLog->toPlainText(), QString());

    quell::uart::log_append(*form, "\nfirst\r\n");
    QCOMPARE(form->MemoLog->toPlainText(), QStringLiteral("\nfirst\n"));
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    quell::uart::log_append(*form, "top\r\n");
    QCOMPARE(form->MemoLog->document()->firstBlock().text(), QStringLiteral("top"));
    QCOMPARE(form->MemoLog->verticalScrollBar()->value(), 0);
}

void LogTests::texts_from_an_action_thread_arrive_in_order() {
    FormSetup setup;
    auto form = setup.make(QUELLARD, {});
    constexpr int kLines = 2000;
    std::thread writer([&form] {
        for (int i = 0; i < kLines; ++i) {
            quell::uart::log_printf(*form, i % 3 == 0 ? "line %d\n" : "line %d\r\n", i);
        }
    });
    writer.join();
    const QString all = as_lines(form->core_log());
    QTRY_COMPARE(form->MemoLog->toPlainText(), all);
    QCOMPARE(form->MemoLog->document()->blockCount(), kLines + 1);
}

QTEST_MAIN(LogTests)
#include "log_tests.moc"
