#include "hidprog/gui/isp_dlg.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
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
    return QFileInfo(executable_path).completeBaseName();
}

}  // namespace quell::hid::gui

using namespace quell::hid::gui;

// The images live in this static library; a program linking it must
// register them before the first dialog loads one.
static void init_dialog_resources() { Q_INIT_RESOURCE(hidprog); }

namespace {

// Template 102, measured in dialog units.
const QRect kDialogUnits{0, 0, 250, 155};

// Two lines beside the picture: what the program is and which chips it serves.
const QString kNotice = QStringLiteral("quelltools USB ISP\nQUELLARD / QUELLINE");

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

// What the operations report, turned into the dialog's widgets.
class CIspDlg::Sinks final : public quell::hid::MessageSink,
                             public quell::hid::FieldSink,
                             public quell::hid::ProgressSink,
                             public quell::hid::ButtonSink,
                             public quell::hid::FileDialogSink {
public:
    explicit Sinks(CIspDlg& dlg) : dlg_(dlg) {}

    quell::hid::DialogSinks all() { return {*this, *this, *this, *this, *this}; }

    // Callable from the operation's worker thread: what changes a widget
    // is posted to the dialog's thread in order; what needs an answer waits
    // for it there.
    void message_box(std::string_view text, quell::hid::MessageIcon icon,
                     quell::hid::MessageOwner owner) override {
        dlg_.runner_.call([&] { dlg_.show_message_box(text, icon, owner); });
    }
    void show_fields(const quell::hid::DialogFields& fields) override {
        dlg_.runner_.post([this, fields] { dlg_.show_fields(fields); });
    }
    void take_fields(quell::hid::DialogFields& fields) override {
        dlg_.runner_.call([&] { dlg_.take_fields(fields); });
    }
    void progress_range(int low, int high) override {
        dlg_.runner_.post([this, low, high] { dlg_.m_progress->setRange(low, high); });
    }
    void progress_position(int position) override {
        dlg_.runner_.post([this, position] { dlg_.m_progress->setValue(position); });
    }
    void progress_step(int step) override {
        dlg_.runner_.post([this, step] { dlg_.progress_step_ = step; });
    }
    void DisableOperationButtons() override {
        dlg_.runner_.post([this] { dlg_.DisableOperationButtons(); });
    }
    void EnableOperationButtons() override {
        dlg_.runner_.post([this] { dlg_.EnableOperationButtons(); });
    }
    std::optional<std::string> choose_file(const quell::hid::FileDialogRequest& request) override {
        return dlg_.runner_.call([&] { return dlg_.show_file_dialog(request); });
    }

private:
    CIspDlg& dlg_;
};

CIspDlg::CIspDlg(const quell::Part& part, const Options& options)
    : QDialog(nullptr),
      part_(part),
      application_name_(options.application_name.isEmpty()
                            ? application_name_for(QCoreApplication::applicationFilePath())
                            : options.application_name) {
    init_dialog_resources();
    m_hIcon = QIcon(QStringLiteral(":/hidprog/isp_icon.xpm"));
    create_controls();
    OnInitDialog();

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
    sinks_ = std::make_unique<Sinks>(*this);
    session_ =
        std::make_unique<quell::hid::IspSession>(part_, *transport, *walk, clock, sinks_->all());
    session_->set_device_filter(options.device);
    // The operations start from the members as OnInitDialog left them.
    quell::hid::DialogFields fields = session_->m_fields();
    take_fields(fields);
    session_->set_fields(fields);

    connect(&runner_, &quell::qt::ActionRunner::finished, this, [this] {
        update_event_filter();
        emit operation_finished();
    });
    connect(&runner_, &quell::qt::ActionRunner::close_deferred, this,
            [this] { QDialog::done(deferred_result_); });
}

CIspDlg::~CIspDlg() {
    if (filtering_keys_) qApp->removeEventFilter(this);
    // Only the application's end takes the dialog away mid-operation: let
    // the operation finish (its boxes answered at once) before the session
    // and the widgets it reports to go.
    destroying_ = true;
    runner_.wait();
    session_.reset();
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
    m_cbChip = new QComboBox(this);
    m_cbChip->setObjectName(control_name(IDC_CHIP));
    m_cbChip->setEditable(true);
    m_cbChip->setInsertPolicy(QComboBox::InsertAlphabetically);
    m_cbChip->view()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    {
        // The template's height is that of the box with its list dropped.
        const QRect units{47, 0, 128, 72};
        const QRect full = map_dialog_rect(units, base_units_);
        const int closed = m_cbChip->sizeHint().height();
        m_cbChip->setGeometry(full.x(), full.y(), full.width(), closed);
        m_cbChip->view()->setMaximumHeight(std::max(0, full.height() - closed));
    }
    m_cbChip->addItem(QStringLiteral("PELORIAN"));
    m_cbChip->setCurrentIndex(-1);
    m_cbChip->hide();
    m_cbChip->setEnabled(false);

    auto button = [this](int id, const char* text, const QRect& units, bool visible) {
        auto* b = new QPushButton(QString::fromLatin1(text), this);
        b->setObjectName(control_name(id));
        place(b, units);
        b->setAutoDefault(false);
        b->setDefault(false);
        b->setVisible(visible);
        return b;
    };
    m_btnOpenFile = button(IDC_OPEN_FILE, "Open File", {16, 62, 90, 24}, true);
    m_btnAutoUpdate = button(IDC_AUTO_UPDATE, "Auto Update", {140, 62, 90, 24}, true);
    m_btnReconnect = button(IDC_RECONNECT, "Re-connect", {17, 90, 50, 14}, false);
    m_btnMassErase = button(IDC_MASS_ERASE, "Mass Erase", {73, 90, 50, 14}, false);
    m_btnWrite = button(IDC_WRITE, "Write", {129, 90, 50, 14}, false);
    m_btnVerify = button(IDC_VERIFY, "Verify", {185, 90, 50, 14}, false);
    m_btnRead = button(IDC_READ, "Read", {73, 108, 50, 14}, false);
    m_btnReadProtect = button(IDC_READ_PROTECT, "Read Protect", {129, 108, 50, 14}, false);
    m_btnReadProtect->setEnabled(false);
    m_btnExitIsp = button(IDC_EXIT_ISP, "Exit ISP", {17, 108, 50, 14}, false);

    // Drawn at its own size from the control's top-left corner, never
    // stretched: a 16-colour bitmap scaled up only blurs.
    m_picture = new QLabel(this);
    m_picture->setObjectName(control_name(IDC_PICTURE));
    m_picture->setPixmap(QPixmap(QStringLiteral(":/hidprog/isp_picture.xpm")));
    m_picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_picture->setScaledContents(false);
    place(m_picture, {24, 126, 67, 22});

    m_notice = make_static(kNotice, this);
    m_notice->setObjectName(QStringLiteral("notice"));
    place(m_notice, {114, 130, 97, 18});

    m_crcLabel = make_static(QStringLiteral("CRC16 :"), this);
    m_crcLabel->setObjectName(QStringLiteral("crcLabel"));
    place(m_crcLabel, {20, 48, 27, 8});
    keep_on_one_line(m_crcLabel);

    m_crcValue = make_static(QStringLiteral("0000H"), this);
    m_crcValue->setObjectName(control_name(IDC_CRC));
    place(m_crcValue, {51, 48, 29, 8});

    m_selectIcLabel = make_static(QStringLiteral("Select IC: "), this);
    m_selectIcLabel->setObjectName(QStringLiteral("selectIcLabel"));
    place(m_selectIcLabel, {7, 5, 33, 8});
    keep_on_one_line(m_selectIcLabel);
    m_selectIcLabel->hide();
    m_selectIcLabel->setEnabled(false);

    m_fileLabel = make_static(QStringLiteral("File:"), this);
    m_fileLabel->setObjectName(QStringLiteral("fileLabel"));
    place(m_fileLabel, {7, 18, 14, 8});
    keep_on_one_line(m_fileLabel);

    m_editFilePath = new QPlainTextEdit(this);
    m_editFilePath->setObjectName(control_name(IDC_FILE_PATH));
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
    place(m_editFilePath, {26, 17, 216, 26});

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(control_name(IDC_PROGRESS));
    m_progress->setTextVisible(false);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    place(m_progress, {82, 45, 160, 13});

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
    setFixedSize(map_dialog_rect(kDialogUnits, base_units_).size());
    move(0, 0);
}

bool CIspDlg::OnInitDialog() {
    // The fields shown once the controls exist: all three members are
    // empty yet, so static 1008 loses its "0000H".
    UpdateData(false);
    setWindowIcon(m_hIcon);
    m_cbChip->setCurrentText(QStringLiteral("PELORIAN"));
    UpdateData(true);
    m_strCrc.clear();
    UpdateData(false);
    return true;
}

void CIspDlg::DoDataExchange(bool save) {
    if (save) {
        m_strFilePath = m_editFilePath->toPlainText();
        m_strChip = m_cbChip->currentText();
        m_strCrc = m_crcValue->text();
    } else {
        m_editFilePath->setPlainText(m_strFilePath);
        m_cbChip->setCurrentText(m_strChip);
        m_crcValue->setText(m_strCrc);
    }
}

void CIspDlg::UpdateData(bool save) { DoDataExchange(save); }

std::array<QPushButton*, 9> CIspDlg::operation_buttons() const {
    return {m_btnReconnect, m_btnAutoUpdate, m_btnOpenFile,    m_btnMassErase, m_btnWrite,
            m_btnVerify,    m_btnRead,       m_btnReadProtect, m_btnExitIsp};
}

void CIspDlg::DisableOperationButtons() {
    for (QPushButton* b : operation_buttons()) b->setEnabled(false);
}

void CIspDlg::EnableOperationButtons() {
    for (QPushButton* b : operation_buttons()) b->setEnabled(true);
}

void CIspDlg::RevealEngineeringButtons() {
    for (QPushButton* b :
         {m_btnMassErase, m_btnReconnect, m_btnWrite, m_btnVerify, m_btnRead, m_btnExitIsp}) {
        b->setEnabled(true);
        b->show();
    }
}

void CIspDlg::OnKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    if (key == Qt::Key_F6 && modifiers.testFlag(Qt::ShiftModifier)) RevealEngineeringButtons();
}

// The chord is meant for the dialog as a whole: a filter on the application
// sees the key whichever control has the focus. It is there only while the
// dialog is the active window, so no other window's keys reach it, and while
// an operation runs, so that the dialog refuses input even when another
// window has been active meanwhile.
void CIspDlg::update_event_filter() {
    const bool wanted = isActiveWindow() || runner_.running();
    if (wanted && !filtering_keys_) {
        qApp->installEventFilter(this);
    } else if (!wanted && filtering_keys_) {
        qApp->removeEventFilter(this);
    }
    filtering_keys_ = wanted;
}

void CIspDlg::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) update_event_filter();
}

bool CIspDlg::eventFilter(QObject* watched, QEvent* event) {
    // Null unless the watched object is a widget (qobject_cast tests
    // isWidgetType).
    auto* widget = qobject_cast<QWidget*>(watched);
    if (runner_.running() && widget != nullptr && widget->window() == this) {
        return refuse_while_busy(event);
    }
    if (event->type() == QEvent::KeyPress && widget != nullptr && isActiveWindow()) {
        // A key that no control takes travels up to the dialog, passing the
        // filter once per step; it counts once, where it is first delivered.
        QWidget* first =
            QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : this;
        // Every KeyPress is a QKeyEvent; the cast is checked all the same.
        const auto* key = dynamic_cast<const QKeyEvent*>(event);
        if (key != nullptr && widget == first && widget->window() == this) {
            OnKeyDown(key->key(), key->modifiers());
        }
    }
    return QDialog::eventFilter(watched, event);
}

// While an operation runs the dialog takes no keys and no clicks, as a
// dialog whose one thread is busy cannot; a request to close it is kept
// for the operation's end.
bool CIspDlg::refuse_while_busy(QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress: {
            // Every KeyPress is a QKeyEvent; the cast is checked all the same.
            const auto* key = dynamic_cast<const QKeyEvent*>(event);
            if (key == nullptr) return true;
            if (key->key() == Qt::Key_Escape) {
                reject();
            } else if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                       qobject_cast<QPushButton*>(QApplication::focusWidget()) == nullptr) {
                accept();
            }
            return true;
        }
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
            return true;
        default:
            return false;
    }
}

void CIspDlg::done(int result) {
    if (runner_.defer_close()) {
        deferred_result_ = result;
        return;
    }
    QDialog::done(result);
}

// Enter with no button focused ends the dialog, as the platform's dialogs
// do; on a focused button it presses that button.
void CIspDlg::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (auto* b = qobject_cast<QPushButton*>(QApplication::focusWidget());
            b != nullptr && b->window() == this) {
            b->click();
        } else {
            accept();
        }
        return;
    }
    QDialog::keyPressEvent(event);
}

void CIspDlg::show_fields(const quell::hid::DialogFields& fields) {
    m_strFilePath = path_from_core(fields.m_strFilePath);
    m_strChip = QString::fromStdString(fields.m_strChip);
    m_strCrc = QString::fromStdString(fields.m_strCrc);
    UpdateData(false);
}

void CIspDlg::take_fields(quell::hid::DialogFields& fields) {
    UpdateData(true);
    fields.m_strFilePath = path_to_core(m_strFilePath);
    fields.m_strChip = m_strChip.toStdString();
    fields.m_strCrc = m_strCrc.toStdString();
}

void CIspDlg::show_message_box(std::string_view text, quell::hid::MessageIcon icon,
                               quell::hid::MessageOwner owner) {
    // The application's box is titled with the program's name; the one
    // raised on the dialog itself has no title at all.
    if (destroying_) return;
    const QString title =
        owner == quell::hid::MessageOwner::Application ? application_name_ : QString();
    QMessageBox box(to_qt(icon), title, from_view(text), QMessageBox::Ok, this);
    box.exec();
}

std::optional<std::string> CIspDlg::show_file_dialog(const quell::hid::FileDialogRequest& request) {
    if (destroying_) return std::nullopt;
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

// An operation runs on a worker thread, so that the dialog keeps painting
// and its progress bar moves while the boot loader is driven.
void CIspDlg::run_operation(std::function<void(quell::hid::IspSession&)> operation) {
    const bool started = runner_.start([this, operation = std::move(operation)] {
        try {
            operation(*session_);
        } catch (const std::exception& e) {
            recover_from(e.what());
        } catch (...) {
            recover_from("");
        }
    });
    if (started) update_event_filter();
}

// The operations report failures as messages and do not throw; should one
// still escape (memory running out), the device is let go, the buttons
// come back and the user is told, rather than the dialog being left locked.
void CIspDlg::recover_from(const char* what) {
    session_->ReleaseIspDevice();
    runner_.post([this] { EnableOperationButtons(); });
    try {
        sinks_->message_box(what, quell::hid::MessageIcon::Error,
                            quell::hid::MessageOwner::Application);
    } catch (...) {
        // Nothing is left to tell it with.
    }
}

void CIspDlg::OnOpenFile() {
    run_operation([](quell::hid::IspSession& s) { s.OnOpenFile(); });
}
void CIspDlg::OnAutoUpdate() {
    run_operation([](quell::hid::IspSession& s) { s.OnAutoUpdate(); });
}
void CIspDlg::OnReconnect() {
    run_operation([](quell::hid::IspSession& s) { s.OnReconnect(); });
}
void CIspDlg::OnMassErase() {
    run_operation([](quell::hid::IspSession& s) { s.OnMassErase(); });
}
void CIspDlg::OnWrite() {
    run_operation([](quell::hid::IspSession& s) { s.OnWrite(); });
}
void CIspDlg::OnRead() {
    run_operation([](quell::hid::IspSession& s) { s.OnRead(); });
}
void CIspDlg::OnVerify() {
    run_operation([](quell::hid::IspSession& s) { s.OnVerify(); });
}
void CIspDlg::OnExitIsp() {
    run_operation([](quell::hid::IspSession& s) { s.OnExitIsp(); });
}
void CIspDlg::OnReadProtect() {
    run_operation([](quell::hid::IspSession& s) { s.OnReadProtect(); });
}
