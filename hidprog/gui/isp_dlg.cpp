#include "hidprog/gui/isp_dlg.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <exception>

#include "hidprog/linux/linux_hid.h"

namespace quell::hid::gui {

QString control_name(int id) { return QStringLiteral("id%1").arg(id); }

QFont dialog_font() {
    QFont font;
    // "新細明體" is the face's Traditional Chinese name; Linux machines seldom
    // have it, and AR PL UMing is the Ming face Debian ships in its place.
    font.setFamilies({QStringLiteral("新細明體"), QStringLiteral("PMingLiU"),
                      QStringLiteral("AR PL UMing TW"), QStringLiteral("AR PL UMing TW MBE"),
                      QStringLiteral("AR PL UMing HK"), QStringLiteral("AR PL UMing CN")});
    font.setStyleHint(QFont::Serif);
    font.setPointSize(9);
    return font;
}

QString application_name_for(const QString& executable_path) {
    const std::string name =
        quell::hid::model::application_name_for(QFile::encodeName(executable_path).toStdString());
    return QFile::decodeName(QByteArray::fromStdString(name));
}

}  // namespace quell::hid::gui

using namespace quell::hid::gui;

// The images live in this static library; a program linking it must
// register them before the first dialog loads one.
static void init_dialog_resources() { Q_INIT_RESOURCE(hidprog); }

namespace {

using quell::hid::model::Control;
using quell::hid::model::TemplateControl;

QRect to_qrect(const quell::hid::model::DialogRect& r) { return {r.x, r.y, r.width, r.height}; }

QString from_view(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Paths travel as the file system's bytes; the dialog shows them decoded.
QString path_from_core(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}
std::string path_to_core(const QString& path) { return QFile::encodeName(path).toStdString(); }

// One entry of a file dialog's filter: what the list shows and the
// patterns it stands for.
struct FilterEntry {
    QString shown;
    QStringList patterns;
};

// "Binary Files (*.bin)|*.bin|All Files (*.*)|*.*||": pairs of a description
// and its patterns (';' between several), ended by an empty description.
QList<FilterEntry> parse_filter(std::string_view filter) {
    const QStringList parts = from_view(filter).split(u'|');
    QList<FilterEntry> entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty()) break;
        QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
        for (QString& p : patterns) p = p.trimmed();
        // Qt reads the patterns from the parentheses of what it shows.
        QString shown = parts[i];
        // "Intel HEX (*.hex;*.ihex)": Qt wants the patterns apart by blanks.
        shown.replace(u'(' + patterns.join(u';') + u')', u'(' + patterns.join(u' ') + u')');
        const QString bracketed = u'(' + patterns.join(u' ') + u')';
        if (!shown.contains(bracketed)) shown += u' ' + bracketed;
        entries.push_back({shown, patterns});
    }
    return entries;
}

// A label of one line keeps it whole. The template's widths fit the
// original face's proportional letters; the Ming face found in its place
// may set Latin letters wider ("CRC16 :" by a pixel), and a label must
// then grow rather than break its line or lose its colon.
void keep_on_one_line(QLabel* label) {
    label->setWordWrap(false);
    const int needed = label->fontMetrics().horizontalAdvance(label->text());
    label->resize(std::max(label->width(), needed), label->height());
}

QMessageBox::Icon to_qt(quell::hid::MessageIcon icon) {
    switch (icon) {
        case quell::hid::MessageIcon::Information:
            return QMessageBox::Information;
        case quell::hid::MessageIcon::Error:
            return QMessageBox::Critical;
        case quell::hid::MessageIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

// A static text control: left-aligned from the top, wrapping at words, as
// the platform's plain static text does.
QLabel* make_static(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setContentsMargins(0, 0, 0, 0);
    label->setMargin(0);
    label->setIndent(0);
    return label;
}

}  // namespace

// The model's calls, turned into the dialog's widgets. They come on the
// dialog's thread: the model has the operations' reports brought there.
class CIspDlg::View final : public quell::hid::model::DialogControls,
                            public quell::hid::model::DialogProgress,
                            public quell::hid::model::DialogBoxes,
                            public quell::hid::model::DialogFrame {
public:
    explicit View(CIspDlg& dlg) : dlg_(dlg) {}

    quell::hid::model::DialogViews views() { return {*this, *this, *this, *this}; }

    void set_enabled(Control control, bool enabled) override {
        dlg_.widget(control)->setEnabled(enabled);
    }
    void set_visible(Control control, bool visible) override {
        dlg_.widget(control)->setVisible(visible);
    }
    std::string control_text(Control control) override {
        switch (control) {
            case Control::FilePath:
                return path_to_core(dlg_.m_editFilePath->toPlainText());
            case Control::Chip:
                return dlg_.m_cbChip->currentText().toStdString();
            case Control::Crc:
                return dlg_.m_crcValue->text().toStdString();
            default:
                return {};
        }
    }
    void set_control_text(Control control, std::string_view text) override {
        switch (control) {
            case Control::FilePath:
                dlg_.m_editFilePath->setPlainText(path_from_core(std::string(text)));
                break;
            case Control::Chip:
                dlg_.m_cbChip->setCurrentText(from_view(text));
                break;
            case Control::Crc:
                dlg_.m_crcValue->setText(from_view(text));
                break;
            default:
                break;
        }
    }
    void add_chip_item(std::string_view item) override {
        // As the platform's list takes an item: the box's text stays.
        const QString text = dlg_.m_cbChip->currentText();
        dlg_.m_cbChip->addItem(from_view(item));
        dlg_.m_cbChip->setCurrentIndex(-1);
        dlg_.m_cbChip->setCurrentText(text);
    }
    void set_icons() override { dlg_.setWindowIcon(dlg_.m_hIcon); }

    void progress_range(int low, int high) override { dlg_.m_progress->setRange(low, high); }
    void progress_position(int position) override { dlg_.m_progress->setValue(position); }
    void progress_step(int step) override { dlg_.progress_step_ = step; }

    void message_box(std::string_view text, quell::hid::MessageIcon icon,
                     std::string_view caption) override {
        dlg_.show_message_box(text, icon, caption);
    }
    std::optional<std::string> choose_file(const quell::hid::FileDialogRequest& request) override {
        return dlg_.show_file_dialog(request);
    }
    // The dialog's boxes and file dialogs are the only modal widgets it has.
    void close_modal() override {
        if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            if (modal != &dlg_) modal->reject();
        }
    }

    void end_dialog(quell::hid::model::DialogEnd how) override {
        dlg_.QDialog::done(how == quell::hid::model::DialogEnd::Ok ? QDialog::Accepted
                                                                   : QDialog::Rejected);
    }
    void operation_finished() override {
        dlg_.update_event_filter();
        emit dlg_.operation_finished();
    }

private:
    CIspDlg& dlg_;
};

// The Qt runner as the model takes it: its end signals as callbacks.
class CIspDlg::Runner final
    : public quell::WindowActionsOn<quell::qt::ActionRunner, quell::hid::model::OperationRunner> {
public:
    explicit Runner(quell::qt::ActionRunner& runner) : WindowActionsOn(runner) {
        QObject::connect(&runner_, &quell::qt::ActionRunner::finished, &runner_, [this] {
            if (on_finished_) on_finished_();
        });
        QObject::connect(&runner_, &quell::qt::ActionRunner::close_deferred, &runner_, [this] {
            if (on_close_deferred_) on_close_deferred_();
        });
    }
    ~Runner() override { QObject::disconnect(&runner_, nullptr, &runner_, nullptr); }
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    void set_on_finished(std::function<void()> f) override { on_finished_ = std::move(f); }
    void set_on_close_deferred(std::function<void()> f) override {
        on_close_deferred_ = std::move(f);
    }

private:
    std::function<void()> on_finished_;
    std::function<void()> on_close_deferred_;
};

CIspDlg::CIspDlg(const quell::Part& part, const Options& options) : QDialog(nullptr), part_(part) {
    init_dialog_resources();
    m_hIcon = QIcon(QStringLiteral(":/hidprog/isp_icon.xpm"));
    create_controls();

    quell::hid::HidTransport* transport = options.transport;
    if (transport == nullptr) {
        own_transport_ = quell::hid::make_hidraw_transport();
        transport = own_transport_.get();
    }
    quell::hid::ChipWalk* walk = options.walk;
    if (walk == nullptr) {
        own_walk_ = quell::hid::make_libusb_chip_walk();
        walk = own_walk_.get();
    }
    quell::Clock& clock = options.clock != nullptr ? *options.clock : quell::system_clock();
    const QString name = options.application_name.isEmpty()
                             ? application_name_for(QCoreApplication::applicationFilePath())
                             : options.application_name;
    view_ = std::make_unique<View>(*this);
    runner_adapter_ = std::make_unique<Runner>(runner_);
    model_ = std::make_unique<quell::hid::model::IspDlgModel>(
        part_, name.toStdString(), *transport, *walk, clock, view_->views(), *runner_adapter_);
    model_->set_device_filter(options.device);
    OnInitDialog();
}

CIspDlg::~CIspDlg() {
    if (filtering_keys_) qApp->removeEventFilter(this);
    // Only the application's end takes the dialog away mid-operation: the
    // model lets the operation finish (its boxes answered at once) before
    // the session and the widgets it reports to go.
    model_.reset();
}

QString CIspDlg::application_name() const {
    return QString::fromStdString(model_->application_name());
}

QWidget* CIspDlg::widget(Control control) const {
    switch (control) {
        case Control::Chip:
            return m_cbChip;
        case Control::OpenFile:
            return m_btnOpenFile;
        case Control::AutoUpdate:
            return m_btnAutoUpdate;
        case Control::Reconnect:
            return m_btnReconnect;
        case Control::MassErase:
            return m_btnMassErase;
        case Control::Write:
            return m_btnWrite;
        case Control::Verify:
            return m_btnVerify;
        case Control::Read:
            return m_btnRead;
        case Control::ReadProtect:
            return m_btnReadProtect;
        case Control::ExitIsp:
            return m_btnExitIsp;
        case Control::Picture:
            return m_picture;
        case Control::Notice:
            return m_notice;
        case Control::CrcLabel:
            return m_crcLabel;
        case Control::Crc:
            return m_crcValue;
        case Control::SelectIcLabel:
            return m_selectIcLabel;
        case Control::FileLabel:
            return m_fileLabel;
        case Control::FilePath:
            return m_editFilePath;
        case Control::Progress:
            return m_progress;
    }
    return nullptr;
}

void CIspDlg::place(QWidget* control, const QRect& units) const {
    control->setGeometry(map_dialog_rect(units, base_units_));
}

void CIspDlg::create_controls() {
    setObjectName(QStringLiteral("CIspDlg"));
    // Caption and system menu with its close box, a fixed frame, and neither
    // a minimise nor a maximise box; a window of its own in the task bar.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle(from_view(part_.hid_caption));
    setFont(dialog_font());
    base_units_ = dialog_base_units(font());

    // Created in template order, which is also the order of the focus chain.
    for (const TemplateControl& c : quell::hid::model::kTemplate102) {
        QWidget* w = nullptr;
        switch (c.kind) {
            case quell::hid::model::ControlKind::ComboBox:
                w = m_cbChip = new QComboBox(this);
                break;
            case quell::hid::model::ControlKind::PushButton: {
                auto* b = new QPushButton(from_view(c.text), this);
                b->setAutoDefault(false);
                b->setDefault(false);
                w = b;
                break;
            }
            case quell::hid::model::ControlKind::Picture:
                w = m_picture = new QLabel(this);
                break;
            case quell::hid::model::ControlKind::Static:
                w = make_static(from_view(c.text), this);
                break;
            case quell::hid::model::ControlKind::Edit:
                w = m_editFilePath = new QPlainTextEdit(this);
                break;
            case quell::hid::model::ControlKind::ProgressBar:
                w = m_progress = new QProgressBar(this);
                break;
        }
        w->setObjectName(from_view(c.name));
        place(w, to_qrect(c.units));
        w->setVisible(c.visible);
        w->setEnabled(c.enabled);
        switch (c.control) {
            case Control::OpenFile:
                m_btnOpenFile = qobject_cast<QPushButton*>(w);
                break;
            case Control::AutoUpdate:
                m_btnAutoUpdate = qobject_cast<QPushButton*>(w);
                break;
            case Control::Reconnect:
                m_btnReconnect = qobject_cast<QPushButton*>(w);
                break;
            case Control::MassErase:
                m_btnMassErase = qobject_cast<QPushButton*>(w);
                break;
            case Control::Write:
                m_btnWrite = qobject_cast<QPushButton*>(w);
                break;
            case Control::Verify:
                m_btnVerify = qobject_cast<QPushButton*>(w);
                break;
            case Control::Read:
                m_btnRead = qobject_cast<QPushButton*>(w);
                break;
            case Control::ReadProtect:
                m_btnReadProtect = qobject_cast<QPushButton*>(w);
                break;
            case Control::ExitIsp:
                m_btnExitIsp = qobject_cast<QPushButton*>(w);
                break;
            case Control::Notice:
                m_notice = qobject_cast<QLabel*>(w);
                break;
            case Control::CrcLabel:
                m_crcLabel = qobject_cast<QLabel*>(w);
                break;
            case Control::Crc:
                m_crcValue = qobject_cast<QLabel*>(w);
                break;
            case Control::SelectIcLabel:
                m_selectIcLabel = qobject_cast<QLabel*>(w);
                break;
            case Control::FileLabel:
                m_fileLabel = qobject_cast<QLabel*>(w);
                break;
            default:
                break;
        }
    }

    m_cbChip->setEditable(true);
    m_cbChip->setInsertPolicy(QComboBox::InsertAlphabetically);
    m_cbChip->view()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    {
        // The template's height is that of the box with its list dropped.
        const QRect full = map_dialog_rect(
            to_qrect(quell::hid::model::template_control(Control::Chip).units), base_units_);
        const int closed = m_cbChip->sizeHint().height();
        m_cbChip->setGeometry(full.x(), full.y(), full.width(), closed);
        m_cbChip->view()->setMaximumHeight(std::max(0, full.height() - closed));
    }

    // Drawn at its own size from the control's top-left corner, never
    // stretched: a 16-colour bitmap scaled up only blurs.
    m_picture->setPixmap(QPixmap(QStringLiteral(":/hidprog/isp_picture.xpm")));
    m_picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_picture->setScaledContents(false);

    for (QLabel* label : {m_crcLabel, m_selectIcLabel, m_fileLabel}) keep_on_one_line(label);

    m_editFilePath->setReadOnly(true);
    m_editFilePath->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                            Qt::TextSelectableByKeyboard);
    m_editFilePath->setUndoRedoEnabled(false);
    // Long paths wrap onto the next line; the box scrolls as its caret
    // moves, without a scroll bar of its own.
    m_editFilePath->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_editFilePath->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_editFilePath->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_editFilePath->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_editFilePath->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_editFilePath->setLineWidth(1);
    // The selection stays visible while another control has the focus.
    {
        QPalette palette = m_editFilePath->palette();
        palette.setColor(QPalette::Inactive, QPalette::Highlight,
                         palette.color(QPalette::Active, QPalette::Highlight));
        palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                         palette.color(QPalette::Active, QPalette::HighlightedText));
        m_editFilePath->setPalette(palette);
    }

    m_progress->setTextVisible(false);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);

    // No control is a tab stop: Tab moves nowhere, a click still focuses.
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        w->setFocusPolicy(w == m_progress || qobject_cast<QLabel*>(w) != nullptr ? Qt::NoFocus
                                                                                 : Qt::ClickFocus);
    }
    if (QLineEdit* combo_edit = m_cbChip->lineEdit()) combo_edit->setFocusPolicy(Qt::ClickFocus);

    connect(m_btnOpenFile, &QPushButton::clicked, this, &CIspDlg::OnOpenFile);
    connect(m_btnAutoUpdate, &QPushButton::clicked, this, &CIspDlg::OnAutoUpdate);
    connect(m_btnReconnect, &QPushButton::clicked, this, &CIspDlg::OnReconnect);
    connect(m_btnMassErase, &QPushButton::clicked, this, &CIspDlg::OnMassErase);
    connect(m_btnWrite, &QPushButton::clicked, this, &CIspDlg::OnWrite);
    connect(m_btnRead, &QPushButton::clicked, this, &CIspDlg::OnRead);
    connect(m_btnVerify, &QPushButton::clicked, this, &CIspDlg::OnVerify);
    connect(m_btnExitIsp, &QPushButton::clicked, this, &CIspDlg::OnExitIsp);
    connect(m_btnReadProtect, &QPushButton::clicked, this, &CIspDlg::OnReadProtect);

    // The template's size is that of the client area; the frame is fixed.
    setFixedSize(map_dialog_rect(to_qrect(quell::hid::model::kDialogUnits), base_units_).size());
    move(0, 0);
}

bool CIspDlg::OnInitDialog() { return model_->OnInitDialog(); }

namespace {

quell::hid::model::DialogKey to_model_key(int key) {
    switch (key) {
        case Qt::Key_F6:
            return quell::hid::model::DialogKey::F6;
        case Qt::Key_Escape:
            return quell::hid::model::DialogKey::Escape;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return quell::hid::model::DialogKey::Enter;
        default:
            return quell::hid::model::DialogKey::Other;
    }
}

quell::hid::model::KeyModifiers to_model_modifiers(Qt::KeyboardModifiers modifiers) {
    return {modifiers.testFlag(Qt::ShiftModifier), modifiers.testFlag(Qt::ControlModifier),
            modifiers.testFlag(Qt::AltModifier)};
}

}  // namespace

void CIspDlg::OnKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    model_->OnKeyDown(to_model_key(key), to_model_modifiers(modifiers));
}

bool CIspDlg::handle_key(const QKeyEvent& key) {
    auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
    if (focused != nullptr && focused->window() != this) focused = nullptr;
    switch (model_->key_down(to_model_key(key.key()), to_model_modifiers(key.modifiers()),
                             focused != nullptr)) {
        case quell::hid::model::KeyOutcome::Default:
            return false;
        case quell::hid::model::KeyOutcome::PressFocusedButton:
            focused->click();
            return true;
        case quell::hid::model::KeyOutcome::Handled:
            return true;
    }
    return true;
}

// The chord is meant for the dialog as a whole: a filter on the application
// sees the key whichever control has the focus. It is there only while the
// dialog is the active window, so no other window's keys reach it, and while
// an operation runs, so that the dialog refuses input even when another
// window has been active meanwhile.
void CIspDlg::update_event_filter() {
    const bool wanted = isActiveWindow() || model_->running();
    if (wanted && !filtering_keys_) {
        qApp->installEventFilter(this);
    } else if (!wanted && filtering_keys_) {
        qApp->removeEventFilter(this);
    }
    filtering_keys_ = wanted;
}

void CIspDlg::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && model_) update_event_filter();
}

bool CIspDlg::eventFilter(QObject* watched, QEvent* event) {
    // Null unless the watched object is a widget (qobject_cast tests
    // isWidgetType).
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || widget->window() != this) return QDialog::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::KeyPress: {
            // Every KeyPress is a QKeyEvent; the cast is checked all the same.
            const auto* key = dynamic_cast<const QKeyEvent*>(event);
            if (key == nullptr) return model_->refuses_input();
            // While an operation runs every key is the model's, wherever it
            // is delivered. Otherwise a key that no control takes travels up
            // to the dialog, passing the filter once per step; it counts
            // once, where it is first delivered.
            QWidget* first =
                QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : this;
            if (model_->refuses_input() || (widget == first && isActiveWindow())) {
                return handle_key(*key);
            }
            break;
        }
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
            if (model_->refuses_input()) return true;
            break;
        default:
            break;
    }
    return QDialog::eventFilter(watched, event);
}

void CIspDlg::stop(int signal_number) {
    model_->stop_requested(signal_number);
    update_event_filter();
}

void CIspDlg::done(int result) {
    model_->request_end(result == QDialog::Accepted ? quell::hid::model::DialogEnd::Ok
                                                    : quell::hid::model::DialogEnd::Cancel);
}

// The keys that end the dialog, when they come to it without the filter
// (straight to the dialog while a control has the focus, or while another
// window is active): the model decides as for every other key.
void CIspDlg::keyPressEvent(QKeyEvent* event) {
    const bool ends = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                      event->key() == Qt::Key_Escape;
    if (ends && handle_key(*event)) return;
    QDialog::keyPressEvent(event);
}

void CIspDlg::show_message_box(std::string_view text, quell::hid::MessageIcon icon,
                               std::string_view caption) {
    QMessageBox box(to_qt(icon), from_view(caption), from_view(text), QMessageBox::Ok, this);
    box.exec();
}

std::optional<std::string> CIspDlg::show_file_dialog(const quell::hid::FileDialogRequest& request) {
    QFileDialog dialog(this);
    // Qt's own dialog, the same on every desktop.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setObjectName(request.save ? QStringLiteral("saveDialog")
                                      : QStringLiteral("openDialog"));
    if (request.save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        // A name typed in that does not exist is returned, and the
        // operation then tells that it cannot open it.
        dialog.setFileMode(QFileDialog::AnyFile);
    }
    QString suffix = from_view(request.default_extension);
    if (suffix.startsWith(QStringLiteral("*."))) suffix.remove(0, 2);
    if (suffix.startsWith(u'.')) suffix.remove(0, 1);
    dialog.setDefaultSuffix(suffix);

    const QList<FilterEntry> entries = parse_filter(request.filter);
    QStringList shown;
    for (const FilterEntry& e : entries) shown << e.shown;
    dialog.setNameFilters(shown);
    // "*.*" means every file where these filters come from; read as Qt
    // reads it, it would hide every name without a dot.
    auto widen = [&dialog, entries](const QString& selected) {
        for (const FilterEntry& e : entries) {
            if (e.shown != selected || !e.patterns.contains(QStringLiteral("*.*"))) continue;
            if (auto* model = dialog.findChild<QFileSystemModel*>()) {
                model->setNameFilters({QStringLiteral("*")});
            }
        }
    };
    connect(&dialog, &QFileDialog::filterSelected, &dialog, widen);

    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    return path_to_core(files.first());
}

// Each button starts its operation through the model; the filter then
// holds the dialog's input for the operation's length.
void CIspDlg::OnOpenFile() {
    model_->OnOpenFile();
    update_event_filter();
}
void CIspDlg::OnAutoUpdate() {
    model_->OnAutoUpdate();
    update_event_filter();
}
void CIspDlg::OnReconnect() {
    model_->OnReconnect();
    update_event_filter();
}
void CIspDlg::OnMassErase() {
    model_->OnMassErase();
    update_event_filter();
}
void CIspDlg::OnWrite() {
    model_->OnWrite();
    update_event_filter();
}
void CIspDlg::OnRead() {
    model_->OnRead();
    update_event_filter();
}
void CIspDlg::OnVerify() {
    model_->OnVerify();
    update_event_filter();
}
void CIspDlg::OnExitIsp() {
    model_->OnExitIsp();
    update_event_filter();
}
void CIspDlg::OnReadProtect() {
    model_->OnReadProtect();
    update_event_filter();
}
