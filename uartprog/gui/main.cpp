#include "uartprog/gui/main.h"

#include "uartprog/gui/application.h"
#include "uartprog/linux/termios_link.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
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

#include <string>
#include <string_view>
#include <vector>

#include "uartprog/model/form_layout.h"

TMainForm* MainForm = nullptr;

namespace {

namespace model = quell::uart;

// "MS Sans Serif" and "Courier New" are rarely installed outside Windows;
// the families after the form's own are the nearest ones that are.
QFont make_font(const model::FontStyle& style, int pixel_size) {
    QStringList families{
        QString::fromLatin1(style.family.data(), static_cast<qsizetype>(style.family.size()))};
    if (style.fixed_pitch) {
        families << QStringLiteral("Liberation Mono") << QStringLiteral("DejaVu Sans Mono");
    } else {
        families << QStringLiteral("Liberation Sans") << QStringLiteral("DejaVu Sans");
    }
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixel_size);
    font.setBold(style.bold);
    font.setFixedPitch(style.fixed_pitch);
    font.setStyleHint(style.fixed_pitch ? QFont::TypeWriter : QFont::SansSerif);
    return font;
}

QString text_of(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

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
      link_(quell::uart::make_termios_link()),
      model_(part, *link_, *this, host_, settings_profile(), model::kQtLineBreak,
             QCoreApplication::applicationName().toStdString(),
             quell::uart::Sinks{*this, *this, *this}) {
    create_controls();
    read_settings_and_ports(options);
    connect(&runner_, &quell::qt::ActionRunner::finished, this, &TMainForm::on_action_end);
    connect(&runner_, &quell::qt::ActionRunner::close_deferred, this, &QWidget::close);
}

TMainForm::~TMainForm() {
    // The window can only go while an action runs when the application is
    // torn down around it: the model lets the action finish (its message
    // boxes answered at once), then saves the selection as always.
    model_.FormDestroy();
    if (MainForm == this) MainForm = nullptr;
}

int TMainForm::px(int pixels_at_120dpi) const { return qRound(pixels_at_120dpi * scale_); }

void TMainForm::create_controls() {
    const int dpi = logicalDpiY();
    scale_ = dpi > 0 ? dpi / static_cast<double>(model::kLayoutDpi) : 1.0;

    auto place = [this](QWidget* w, const char* name) {
        const model::ControlPlace& p = model::place_of(name);
        w->setObjectName(QString::fromLatin1(name));
        w->setGeometry(px(p.left), px(p.top), px(p.width), px(p.height));
    };
    auto text = [](const char* name) { return text_of(model::place_of(name).text); };

    setObjectName(text_of(model::kFormName));
    const QString caption = from_core(part_.uart_caption);
    setWindowTitle(caption);
    setFont(make_font(model::kFormFont, px(-model::kFormFont.height)));
    resize(px(model::kFormWidth), px(model::kFormHeight));

    // Created in the layout's order, which is the tab order: the focus
    // chain follows creation order, and later siblings lie above earlier
    // ones (bt_close over Panel1).
    Panel2 = new TPanel(this, text("Panel2"));
    place(Panel2, "Panel2");
    Label1 = new QLabel(text("Label1"), Panel2);
    place(Label1, "Label1");
    fit_label(Label1);
    cb_com = new QComboBox(Panel2);
    place(cb_com, "cb_com");
    cb_com->setEditable(false);
    cb_com->setItemDelegate(new ItemHeightDelegate(px(model::kPortItemHeight), cb_com));

    MemoLog = new QPlainTextEdit(this);
    place(MemoLog, "MemoLog");
    MemoLog->setReadOnly(true);
    // The log only grows: an undo history would hold every text twice.
    MemoLog->setUndoRedoEnabled(false);
    MemoLog->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    MemoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoLog->setFont(make_font(model::kLogFont, px(-model::kLogFont.height)));

    Button1 = new QPushButton(text("Button1"), this);
    place(Button1, "Button1");

    Panel1 = new TPanel(this, text("Panel1"));
    place(Panel1, "Panel1");
    bt_load_bin = new QPushButton(text("bt_load_bin"), Panel1);
    place(bt_load_bin, "bt_load_bin");
    bt_uart_burn = new QPushButton(text("bt_uart_burn"), Panel1);
    place(bt_uart_burn, "bt_uart_burn");

    bt_close = new QPushButton(text("bt_close"), this);
    place(bt_close, "bt_close");
    bt_get_info = new QPushButton(text("bt_get_info"), this);
    place(bt_get_info, "bt_get_info");

    Panel3 = new TPanel(this, text("Panel3"));
    place(Panel3, "Panel3");
    auto labelled = [&](const char* name) {
        auto* edit = new TLabeledEdit(Panel3);
        place(edit, name);
        edit->EditLabel()->setText(text(name));
        edit->place_label(px(model::place_of(name).label_width), px(model::kEditLabelHeight),
                          px(model::kEditLabelSpacing));
        return edit;
    };
    ed_file = labelled("ed_file");
    ed_size = labelled("ed_size");
    ed_sum = labelled("ed_sum");

    bt_sync = new QPushButton(text("bt_sync"), this);
    place(bt_sync, "bt_sync");

    LED = new TShape(this);
    place(LED, "LED");

    const QFont title_font = make_font(model::kTitleFont, px(-model::kTitleFont.height));
    Label2 = new QLabel(caption, this);
    place(Label2, "Label2");
    Label2->setFont(title_font);
    fit_label(Label2);
    Label3 = new QLabel(text("Label3"), this);
    place(Label3, "Label3");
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

    model::MainFormStart start;
    if (options.ports) {
        for (const QString& port : *options.ports) start.system_ports.push_back(port.toStdString());
    } else {
        start.system_ports = quell::uart::com_list_ports();
    }
    for (const QString& port : options.extra_ports) start.extra_ports.push_back(port.toStdString());
    start.simulated_port = options.simulated_port.toStdString();
    start.settings = to_model(settings_files_);
    model_.start_up(start);
}

void TMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (outer_size_fitted_) return;
    outer_size_fitted_ = true;
    // The layout's size is the outer one, frame included; the frame is
    // known once the window is on the screen.
    auto fit = [this] {
        const QSize outer(px(model::kFormWidth), px(model::kFormHeight));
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
    if (!model_.close_requested()) {
        event->ignore();
        return;
    }
    event->accept();
}

// ---------------------------------------------------------------------------
// Handlers: the model's

void TMainForm::stop(int signal_number) { model_.stop_requested(signal_number); }

void TMainForm::Button1Click() { model_.Button1Click(); }
void TMainForm::bt_load_binClick() { model_.bt_load_binClick(); }
void TMainForm::bt_uart_burnClick() { model_.bt_uart_burnClick(); }
void TMainForm::bt_get_infoClick() { model_.bt_get_infoClick(); }
void TMainForm::bt_syncClick() { model_.bt_syncClick(); }
void TMainForm::bt_closeClick() { model_.bt_closeClick(); }

void TMainForm::on_action_end() {
    model_.action_ended();
    emit action_finished();
}

// ---------------------------------------------------------------------------
// The core's sinks, handed on to the model

void TMainForm::log_append(std::string_view text) { model_.log_append(text); }

void TMainForm::message_box(std::string_view text, std::string_view title) {
    model_.message_box(text, title);
}

void TMainForm::on_event(const quell::uart::Event& e) { model_.on_event(e); }

// ---------------------------------------------------------------------------
// What the model asks of the controls

void TMainForm::set_ports(const std::vector<std::string>& items, int selected) {
    cb_com->clear();
    for (const std::string& item : items) cb_com->addItem(QString::fromStdString(item));
    cb_com->setCurrentIndex(selected);
}

std::string TMainForm::selected_port() const { return cb_com->currentText().toStdString(); }

void TMainForm::set_inputs(const quell::uart::InputStates& states) {
    const std::pair<model::Input, QWidget*> inputs[] = {{model::Input::cb_com, cb_com},
                                                        {model::Input::bt_load_bin, bt_load_bin},
                                                        {model::Input::bt_uart_burn, bt_uart_burn},
                                                        {model::Input::Button1, Button1},
                                                        {model::Input::bt_close, bt_close},
                                                        {model::Input::bt_get_info, bt_get_info},
                                                        {model::Input::bt_sync, bt_sync}};
    bool any_disabled = false;
    for (const auto& [input, widget] : inputs) any_disabled |= !states[input];
    // The focus comes back where it was once every input takes input again.
    if (any_disabled && focus_before_action_.isNull()) focus_before_action_ = focusWidget();
    for (const auto& [input, widget] : inputs) widget->setEnabled(states[input]);
    if (!any_disabled && !focus_before_action_.isNull()) {
        focus_before_action_->setFocus();
        focus_before_action_.clear();
    }
}

void TMainForm::set_field(quell::uart::Field field, const std::string& text) {
    TLabeledEdit* edit = field == model::Field::ed_file   ? ed_file
                         : field == model::Field::ed_size ? ed_size
                                                          : ed_sum;
    edit->setText(from_core(text));
}

void TMainForm::set_lamp(quell::uart::Lamp lamp) {
    LED->set_brush_color(lamp == model::Lamp::Lime ? kClLime : kClSilver);
}

void TMainForm::log_add(const std::string& text) {
    QTextCursor cursor(MemoLog->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(from_core(text));
    MemoLog->setTextCursor(cursor);
    MemoLog->ensureCursorVisible();
    MemoLog->verticalScrollBar()->setValue(MemoLog->verticalScrollBar()->maximum());
}

void TMainForm::log_clear() { MemoLog->clear(); }

void TMainForm::modal_message_box(const std::string& text, const std::string& title) {
    show_message_box(from_core(text), from_core(title));
}

void TMainForm::show_message_box(const QString& text, const QString& title) {
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, this);
    box.exec();
}

namespace {

// kImageFilter's descriptions as Qt's name filters: Qt takes the patterns
// from the parentheses of what it shows, apart by blanks.
QStringList name_filters(std::string_view filter) {
    const QStringList parts =
        QString::fromUtf8(filter.data(), static_cast<qsizetype>(filter.size())).split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
        QString shown = parts[i];
        shown.replace(u'(' + patterns.join(u';') + u')', u'(' + patterns.join(u' ') + u')');
        filters.push_back(shown);
    }
    return filters;
}

}  // namespace

std::optional<std::string> TMainForm::ask_image_path() {
    OpenDialog1->setNameFilters(name_filters(model::kImageFilter));
    OpenDialog1->selectFile(QString::fromUtf8(
        model::kImageInitialName.data(), static_cast<qsizetype>(model::kImageInitialName.size())));
    if (OpenDialog1->exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = OpenDialog1->selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    return QFile::encodeName(files.first()).toStdString();
}

// The window's own boxes and OpenDialog1 are the only modal widgets it has.
void TMainForm::close_modal() {
    if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) modal->reject();
}

void TMainForm::terminate() {
    close();
    QCoreApplication::quit();
}
