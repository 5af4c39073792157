#include "uartprog/gui/main.h"

#include "uartprog/gui/application.h"
#include "uartprog/linux/termios_link.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStringDecoder>
#include <QStyledItemDelegate>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <string>
#include <variant>
#include <vector>

TMainForm* MainForm = nullptr;

namespace {

using quell::uart::UartProgrammer;

// The layout is drawn at 120 pixels per inch.
constexpr double kLayoutDpi = 120.0;

// "MS Sans Serif" and "Courier New" are rarely installed outside Windows;
// the families after them are the nearest ones that are.
QFont make_font(const QStringList& families, int pixel_size, bool bold = false,
                bool fixed_pitch = false) {
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixel_size);
    font.setBold(bold);
    font.setFixedPitch(fixed_pitch);
    font.setStyleHint(fixed_pitch ? QFont::TypeWriter : QFont::SansSerif);
    return font;
}

const QStringList kSansFamilies{QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                                QStringLiteral("DejaVu Sans")};
const QStringList kMonoFamilies{QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"),
                                QStringLiteral("DejaVu Sans Mono")};

// Rows of the drop-down list at a fixed height.
class ItemHeightDelegate : public QStyledItemDelegate {
public:
    ItemHeightDelegate(int height, QObject* parent)
        : QStyledItemDelegate(parent), height_(height) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(height_);
        return size;
    }

private:
    int height_;
};

// The core's texts are bytes: mostly ASCII, paths in the system's UTF-8,
// and the chip's information text as the chip sends it. A text that is not
// valid UTF-8 is shown byte for byte (Latin-1) instead of losing its bytes.
QString from_core(std::string_view text) {
    const QByteArrayView bytes(text.data(), static_cast<qsizetype>(text.size()));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8.decode(bytes);
    if (!utf8.hasError()) return decoded;
    return QString::fromLatin1(bytes);
}

}  // namespace

// ---------------------------------------------------------------------------
// TMainForm

TMainForm::TMainForm(const quell::Part& part, const Options& options)
    : QWidget(nullptr),
      part_(part),
      simulated_port_(options.simulated_port),
      link_(quell::uart::make_termios_link()),
      programmer_(part, *link_, {*this, *this, *this}) {
    create_controls();
    read_settings_and_ports(options);
    connect(&runner_, &quell::qt::ActionRunner::finished, this, &TMainForm::on_action_end);
    connect(&runner_, &quell::qt::ActionRunner::close_deferred, this, &QWidget::close);
}

TMainForm::~TMainForm() {
    // The window can only go while an action runs when the application is
    // torn down around it. Let the action finish (message boxes are
    // answered at once from here on), then save the selection as always.
    destroying_ = true;
    runner_.wait();
    FormDestroy();
    if (MainForm == this) MainForm = nullptr;
}

int TMainForm::px(int pixels_at_120dpi) const { return qRound(pixels_at_120dpi * scale_); }

void TMainForm::create_controls() {
    const int dpi = logicalDpiY();
    scale_ = dpi > 0 ? dpi / kLayoutDpi : 1.0;

    auto place = [this](QWidget* w, const char* name, int left, int top, int width, int height) {
        w->setObjectName(QString::fromLatin1(name));
        w->setGeometry(px(left), px(top), px(width), px(height));
    };

    setObjectName(QStringLiteral("MainForm"));
    const QString caption = from_core(part_.uart_caption);
    setWindowTitle(caption);
    setFont(make_font(kSansFamilies, px(14)));
    resize(px(935), px(692));

    // Created in tab order: the focus chain follows creation order, and
    // later siblings lie above earlier ones (bt_close over Panel1).
    Panel2 = new TPanel(this);
    place(Panel2, "Panel2", 551, 39, 149, 90);
    Label1 = new QLabel(QStringLiteral("Select ComPort"), Panel2);
    place(Label1, "Label1", 20, 20, 93, 16);
    fit_label(Label1);
    cb_com = new QComboBox(Panel2);
    place(cb_com, "cb_com", 20, 44, 109, 24);
    cb_com->setEditable(false);
    cb_com->setItemDelegate(new ItemHeightDelegate(px(16), cb_com));

    MemoLog = new QPlainTextEdit(this);
    place(MemoLog, "MemoLog", 49, 226, 858, 376);
    MemoLog->setReadOnly(true);
    // The log only grows: an undo history would hold every text twice.
    MemoLog->setUndoRedoEnabled(false);
    MemoLog->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    MemoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoLog->setFont(make_font(kMonoFamilies, px(15), false, true));

    Button1 = new QPushButton(QStringLiteral("clr"), this);
    place(Button1, "Button1", 49, 610, 41, 31);

    Panel1 = new TPanel(this, QStringLiteral(" "));
    place(Panel1, "Panel1", 49, 49, 454, 80);
    bt_load_bin = new QPushButton(QStringLiteral("Load Bin"), Panel1);
    place(bt_load_bin, "bt_load_bin", 20, 20, 90, 30);
    bt_uart_burn = new QPushButton(QStringLiteral("Uart Burn"), Panel1);
    place(bt_uart_burn, "bt_uart_burn", 158, 20, 89, 30);

    bt_close = new QPushButton(QStringLiteral("Close"), this);
    place(bt_close, "bt_close", 364, 69, 90, 31);
    bt_get_info = new QPushButton(QStringLiteral("get_info"), this);
    place(bt_get_info, "bt_get_info", 758, 89, 80, 30);

    Panel3 = new TPanel(this, QStringLiteral(" "));
    place(Panel3, "Panel3", 49, 138, 838, 80);
    ed_file = new TLabeledEdit(Panel3);
    place(ed_file, "ed_file", 39, 10, 730, 24);
    ed_file->EditLabel()->setText(QStringLiteral("File:"));
    ed_file->place_label(px(25), px(16), px(3));
    ed_size = new TLabeledEdit(Panel3);
    place(ed_size, "ed_size", 354, 44, 90, 24);
    ed_size->EditLabel()->setText(QStringLiteral("Size:"));
    ed_size->place_label(px(29), px(16), px(3));
    ed_sum = new TLabeledEdit(Panel3);
    place(ed_sum, "ed_sum", 542, 44, 89, 24);
    ed_sum->EditLabel()->setText(QStringLiteral("CRC16: "));
    ed_sum->place_label(px(48), px(16), px(3));

    bt_sync = new QPushButton(QStringLiteral("SYNC"), this);
    place(bt_sync, "bt_sync", 857, 89, 60, 30);

    LED = new TShape(this);
    place(LED, "LED", 719, 89, 21, 21);

    const QFont title_font = make_font(kSansFamilies, px(17), true);
    Label2 = new QLabel(caption, this);
    place(Label2, "Label2", 551, 10, 184, 20);
    Label2->setFont(title_font);
    fit_label(Label2);
    Label3 = new QLabel(QStringLiteral("V0.02"), this);
    place(Label3, "Label3", 768, 10, 48, 20);
    Label3->setFont(title_font);
    fit_label(Label3);

    // No file must exist: a name typed in that cannot be opened ends in the
    // "Load Error" box, as on the system this program comes from.
    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1->setFileMode(QFileDialog::AnyFile);
    // The same dialog on every desktop.
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);

    // Buttons keep the focus on this desktop's style too, so that the tab
    // order is the same everywhere.
    for (QPushButton* b : {Button1, bt_load_bin, bt_uart_burn, bt_close, bt_get_info, bt_sync}) {
        b->setFocusPolicy(Qt::StrongFocus);
        b->setAutoDefault(false);
    }

    // An exception a handler lets out is shown there, before it can reach
    // Qt's code.
    auto on_click = [this](QPushButton* button, void (TMainForm::*handler)()) {
        connect(button, &QPushButton::clicked, this,
                [this, handler] { run_handler([this, handler] { (this->*handler)(); }); });
    };
    on_click(Button1, &TMainForm::Button1Click);
    on_click(bt_load_bin, &TMainForm::bt_load_binClick);
    on_click(bt_uart_burn, &TMainForm::bt_uart_burnClick);
    on_click(bt_close, &TMainForm::bt_closeClick);
    on_click(bt_get_info, &TMainForm::bt_get_infoClick);
    on_click(bt_sync, &TMainForm::bt_syncClick);
}

void TMainForm::read_settings_and_ports(const Options& options) {
    if (!options.settings_path.isEmpty()) {
        settings_files_ = {options.settings_path, options.settings_path};
    } else {
        const QString exe = options.executable_path.isEmpty()
                                ? QCoreApplication::applicationFilePath()
                                : options.executable_path;
        settings_files_ = settings_files_for(exe, options.can_write);
    }

    const QString remembered = read_com_name(settings_files_);

    QStringList ports;
    if (options.ports) {
        ports = *options.ports;
    } else {
        for (const std::string& name : quell::uart::com_list_ports()) {
            ports.append(QString::fromStdString(name));
        }
    }
    QStringList extra = options.extra_ports;
    if (!simulated_port_.isEmpty()) extra.append(simulated_port_);
    for (const QString& port : extra) {
        if (!ports.contains(port)) ports.append(port);
    }
    cb_com->addItems(ports);

    if (cb_com->count() > 0) cb_com->setCurrentIndex(0);
    for (int i = 0; i < cb_com->count(); ++i) {
        if (cb_com->itemText(i) == remembered) cb_com->setCurrentIndex(i);
    }
    // The simulated chip is what the user asked for on this run.
    if (!simulated_port_.isEmpty()) {
        cb_com->setCurrentIndex(
            cb_com->findText(simulated_port_, Qt::MatchExactly | Qt::MatchCaseSensitive));
    }
}

void TMainForm::FormDestroy() {
    const QString current = cb_com->currentText();
    // The simulated chip's port lives for one run only; remembering it
    // would only lose the port the user had before.
    if (!simulated_port_.isEmpty() && current == simulated_port_) return;
    save_com_name(settings_files_, current);
}

void TMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (outer_size_fitted_) return;
    outer_size_fitted_ = true;
    // The layout's size is the outer one, frame included; the frame is
    // known once the window is on the screen.
    auto fit = [this] {
        const QSize outer(px(935), px(692));
        const QSize frame = frameGeometry().size() - geometry().size();
        resize(outer - frame);
        if (const QScreen* s = screen()) {
            QRect r = frameGeometry();
            r.moveCenter(s->geometry().center());
            move(r.topLeft());
        }
    };
    fit();
    // Window managers add their frame a little later.
    QTimer::singleShot(0, this, fit);
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // Closed again once the action has ended.
    if (runner_.defer_close()) {
        event->ignore();
        return;
    }
    event->accept();
}

// ---------------------------------------------------------------------------
// Handlers

void TMainForm::Button1Click() {
    MemoLog->clear();
    log_after_cr_ = false;
}

void TMainForm::bt_load_binClick() {
    // The image belongs to a running action until it ends.
    if (action_running()) return;
    OpenDialog1->setNameFilter(QStringLiteral("Binary files (*.bin)"));
    OpenDialog1->selectFile(QStringLiteral("*.bin"));
    if (OpenDialog1->exec() != QDialog::Accepted) return;
    const QStringList files = OpenDialog1->selectedFiles();
    if (files.isEmpty()) return;
    const QByteArray path = QFile::encodeName(files.first());
    programmer_.load_image(path.constData());
}

void TMainForm::bt_uart_burnClick() { run_action(&UartProgrammer::bt_uart_burnClick); }
void TMainForm::bt_get_infoClick() { run_action(&UartProgrammer::bt_get_infoClick); }
void TMainForm::bt_syncClick() { run_action(&UartProgrammer::bt_syncClick); }

void TMainForm::bt_closeClick() {
    close();
    QCoreApplication::quit();
}

// An action runs on a thread of its own so that the window keeps painting
// and the log grows as the core writes it; until it ends the window takes
// no input.
void TMainForm::run_action(Action action) {
    if (action_running()) return;
    const std::string port = cb_com->currentText().toStdString();
    set_busy(true);
    runner_.start([this, action, port] {
        try {
            (programmer_.*action)(port);
        } catch (const std::exception& e) {
            message_box(e.what(), QCoreApplication::applicationName().toStdString());
        } catch (...) {
            message_box("", QCoreApplication::applicationName().toStdString());
        }
    });
}

void TMainForm::on_action_end() {
    set_busy(false);
    emit action_finished();
}

void TMainForm::set_busy(bool busy) {
    if (busy) focus_before_action_ = focusWidget();
    for (QWidget* w : std::initializer_list<QWidget*>{cb_com, bt_load_bin, bt_uart_burn, Button1,
                                                      bt_close, bt_get_info, bt_sync}) {
        w->setEnabled(!busy);
    }
    if (!busy && !focus_before_action_.isNull()) focus_before_action_->setFocus();
}

// ---------------------------------------------------------------------------
// The sink

void TMainForm::log_append(std::string_view text) {
    runner_.post([this, t = from_core(text)] { append_to_log(t); });
}

// The core ends its lines in CR LF, a few in LF alone; each becomes one line
// break in the log (a lone CR too), and a CR LF split over two texts stays
// one break.
void TMainForm::append_to_log(const QString& text) {
    QString lines;
    lines.reserve(text.size());
    for (const QChar ch : text) {
        if (ch == u'\r') {
            lines.append(u'\n');
            log_after_cr_ = true;
            continue;
        }
        if (ch != u'\n' || !log_after_cr_) lines.append(ch);
        log_after_cr_ = false;
    }
    QTextCursor cursor(MemoLog->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(lines);
    MemoLog->setTextCursor(cursor);
    MemoLog->ensureCursorVisible();
    MemoLog->verticalScrollBar()->setValue(MemoLog->verticalScrollBar()->maximum());
}

void TMainForm::message_box(std::string_view text, std::string_view title) {
    if (destroying_) return;
    runner_.call([this, t = from_core(text), ti = from_core(title)] {
        if (!destroying_) show_message_box(t, ti);
    });
}

void TMainForm::show_message_box(const QString& text, const QString& title) {
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, this);
    box.exec();
}

void TMainForm::on_event(const quell::uart::Event& e) {
    using namespace quell::uart;
    if (const auto* opening = std::get_if<ImageOpening>(&e)) {
        runner_.post([this, t = from_core(opening->path)] { ed_file->setText(t); });
    } else if (const auto* refused = std::get_if<ImageRefused>(&e)) {
        // A file too large leaves no name behind; one that cannot be opened
        // keeps its name beside the message box.
        if (refused->why == Refusal::TooLarge) {
            runner_.post([this] { ed_file->setText(QString()); });
        }
    } else if (const auto* loaded = std::get_if<ImageLoaded>(&e)) {
        runner_.post([this, size = QString::number(loaded->size), sum = from_core(loaded->crc)] {
            ed_size->setText(size);
            ed_sum->setText(sum);
        });
    } else if (std::holds_alternative<PortHeld>(e)) {
        runner_.post([this] { LED->set_brush_color(kClLime); });
    } else if (std::holds_alternative<PortReleased>(e)) {
        runner_.post([this] { LED->set_brush_color(kClSilver); });
    }
}
