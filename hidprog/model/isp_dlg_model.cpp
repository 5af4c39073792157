#include "hidprog/model/isp_dlg_model.h"

#include <exception>
#include <utility>

#include "common/modal_up.h"

namespace quell::hid::model {

std::string application_name_for(std::string_view executable_path) {
    const std::size_t slash = executable_path.find_last_of("/\\");
    std::string_view file =
        slash == std::string_view::npos ? executable_path : executable_path.substr(slash + 1);
    const std::size_t dot = file.rfind('.');
    if (dot != std::string_view::npos) file = file.substr(0, dot);
    return std::string(file);
}

IconOrigin minimised_icon_origin(int client_width, int client_height, int icon_width,
                                 int icon_height) {
    // The platform's integer division truncates towards zero, also when the
    // client area is smaller than the icon.
    return {(client_width - icon_width + 1) / 2, (client_height - icon_height + 1) / 2};
}

std::array<ControlState, kControlCount> start_states() {
    std::array<ControlState, kControlCount> states{};
    for (const TemplateControl& c : kTemplate102) {
        states[static_cast<std::size_t>(c.control)] = {c.visible, c.enabled};
    }
    return states;
}

// What the session reports, from the operation's worker thread: what
// changes the dialog is posted to its thread in order; what needs an answer
// waits for it there.
class IspDlgModel::Sinks final : public MessageSink,
                                 public FieldSink,
                                 public ProgressSink,
                                 public ButtonSink,
                                 public FileDialogSink {
public:
    explicit Sinks(IspDlgModel& model) : model_(model) {}

    DialogSinks all() { return {*this, *this, *this, *this, *this}; }

    void message_box(std::string_view text, MessageIcon icon, MessageOwner owner) override {
        model_.runner_.call([&] { model_.show_message_box(text, icon, owner); });
    }
    void show_fields(const DialogFields& fields) override {
        model_.runner_.post([this, fields] { model_.show_fields(fields); });
    }
    void take_fields(DialogFields& fields) override {
        model_.runner_.call([&] { model_.take_fields(fields); });
    }
    void progress_range(int low, int high) override {
        model_.runner_.post(
            [this, low, high] { model_.views_.progress.progress_range(low, high); });
    }
    void progress_position(int position) override {
        model_.runner_.post(
            [this, position] { model_.views_.progress.progress_position(position); });
    }
    void progress_step(int step) override {
        model_.runner_.post([this, step] { model_.views_.progress.progress_step(step); });
    }
    void DisableOperationButtons() override {
        model_.runner_.post([this] { model_.DisableOperationButtons(); });
    }
    void EnableOperationButtons() override {
        model_.runner_.post([this] { model_.EnableOperationButtons(); });
    }
    std::optional<std::string> choose_file(const FileDialogRequest& request) override {
        std::optional<std::string> chosen;
        model_.runner_.call([&] { chosen = model_.show_file_dialog(request); });
        return chosen;
    }

private:
    IspDlgModel& model_;
};

IspDlgModel::IspDlgModel(const quell::Part& part, std::string application_name,
                         HidTransport& transport, ChipWalk& walk, Clock& clock, DialogViews views,
                         OperationRunner& runner)
    : part_(part),
      application_name_(std::move(application_name)),
      views_(views),
      runner_(runner),
      states_(start_states()),
      stop_transport_(transport),
      stop_clock_(clock),
      sinks_(std::make_unique<Sinks>(*this)),
      session_(
          std::make_unique<IspSession>(part, stop_transport_, walk, stop_clock_, sinks_->all())) {
    runner_.set_on_finished([this] { views_.frame.operation_finished(); });
    runner_.set_on_close_deferred([this] { views_.frame.end_dialog(deferred_end_); });
}

IspDlgModel::~IspDlgModel() {
    destroying_ = true;
    runner_.wait();
    runner_.set_on_finished({});
    runner_.set_on_close_deferred({});
}

void IspDlgModel::set_device_filter(std::string path) {
    session_->set_device_filter(std::move(path));
}

bool IspDlgModel::OnInitDialog() {
    // The toolkit's own part: the list item from the template's
    // initialisation data, then the fields shown; all three members are
    // still empty, so static 1008 loses its "0000H".
    views_.controls.add_chip_item(kChipItem);
    UpdateData(false);
    views_.controls.set_icons();
    views_.controls.set_control_text(Control::Chip, kChipItem);
    UpdateData(true);
    m_strCrc.clear();
    UpdateData(false);
    // The operations start from the members as they are now.
    session_->set_fields(members());
    return true;
}

void IspDlgModel::DoDataExchange(bool save) {
    DialogControls& c = views_.controls;
    if (save) {
        m_strFilePath = c.control_text(Control::FilePath);
        m_strChip = c.control_text(Control::Chip);
        m_strCrc = c.control_text(Control::Crc);
    } else {
        c.set_control_text(Control::FilePath, m_strFilePath);
        c.set_control_text(Control::Chip, m_strChip);
        c.set_control_text(Control::Crc, m_strCrc);
    }
}

bool IspDlgModel::UpdateData(bool save) {
    DoDataExchange(save);
    return true;
}

ControlState IspDlgModel::state(Control control) const {
    return states_[static_cast<std::size_t>(control)];
}

void IspDlgModel::set_enabled(Control control, bool enabled) {
    states_[static_cast<std::size_t>(control)].enabled = enabled;
    views_.controls.set_enabled(control, enabled);
}

void IspDlgModel::set_visible(Control control, bool visible) {
    states_[static_cast<std::size_t>(control)].visible = visible;
    views_.controls.set_visible(control, visible);
}

void IspDlgModel::DisableOperationButtons() {
    for (Control c : kOperationButtons) set_enabled(c, false);
}

void IspDlgModel::EnableOperationButtons() {
    for (Control c : kOperationButtons) set_enabled(c, true);
}

void IspDlgModel::RevealEngineeringButtons() {
    for (Control c : kEngineeringButtons) {
        set_enabled(c, true);
        set_visible(c, true);
    }
    revealed_ = true;
}

void IspDlgModel::OnKeyDown(DialogKey key, KeyModifiers modifiers) {
    if (key == DialogKey::F6 && modifiers.shift) RevealEngineeringButtons();
}

namespace {

// The keys that end the dialog as the platform's dialogs have it: Escape
// cancels, Enter with no button focused is OK.
std::optional<DialogEnd> end_key(DialogKey key, KeyModifiers modifiers, bool button_focused) {
    const bool plain = !modifiers.shift && !modifiers.control && !modifiers.alt;
    if (!plain) return std::nullopt;
    if (key == DialogKey::Escape) return DialogEnd::Cancel;
    if (key == DialogKey::Enter && !button_focused) return DialogEnd::Ok;
    return std::nullopt;
}

}  // namespace

KeyOutcome IspDlgModel::key_down(DialogKey key, KeyModifiers modifiers, bool button_focused) {
    const std::optional<DialogEnd> end = end_key(key, modifiers, button_focused);
    // The dialog is ending: nothing more is taken.
    if (stopping() && !running()) return KeyOutcome::Handled;
    if (running()) {
        // A dialog whose thread is busy takes no key; an end asked for
        // waits for the operation's end.
        if (end) request_end(*end);
        return KeyOutcome::Handled;
    }
    OnKeyDown(key, modifiers);
    if (end) {
        request_end(*end);
        return KeyOutcome::Handled;
    }
    const bool plain = !modifiers.shift && !modifiers.control && !modifiers.alt;
    if (key == DialogKey::Enter && plain && button_focused) return KeyOutcome::PressFocusedButton;
    return KeyOutcome::Default;
}

void IspDlgModel::request_end(DialogEnd how) {
    if (runner_.defer_close()) {
        deferred_end_ = how;
        return;
    }
    views_.frame.end_dialog(how);
}

void IspDlgModel::stop_requested(int signal_number) {
    if (stopping() || destroying_ || signal_number <= 0) return;
    stop_signal_ = signal_number;
    stop_transport_.stop();
    stop_clock_.stop();
    // A box the operation waits on would hold the stop until someone
    // answers it (the device stays held under the update's last box).
    if (modal_depth_ > 0) views_.boxes.close_modal();
    // As the close box: at once when idle, else at the operation's end.
    request_end(DialogEnd::Cancel);
}

void IspDlgModel::stop_and_wait(int signal_number) {
    if (destroying_) return;
    stop_requested(signal_number);
    // The box is on the stack beneath this call: it closes, and the
    // operation ends, only once this has returned.
    if (modal_depth_ > 0 || !running()) return;
    // The operation's end as always, and the dialog's with it.
    runner_.serve_until_ended();
}

void IspDlgModel::start(IspResult (IspSession::*operation)()) {
    if (stopping()) return;
    runner_.start([this, operation] {
        try {
            (session_.get()->*operation)();
        } catch (const std::exception& e) {
            recover_from(e.what());
        } catch (...) {
            recover_from("");
        }
    });
}

// The operations report failures as messages and do not throw; should one
// still escape (memory running out), the device is let go, the buttons
// come back and the user is told, rather than the dialog being left locked.
void IspDlgModel::recover_from(const char* what) {
    session_->ReleaseIspDevice();
    runner_.post([this] { EnableOperationButtons(); });
    try {
        sinks_->message_box(what, MessageIcon::Error, MessageOwner::Application);
    } catch (...) {
        // Nothing is left to tell it with.
    }
}

void IspDlgModel::OnOpenFile() { start(&IspSession::OnOpenFile); }
void IspDlgModel::OnAutoUpdate() { start(&IspSession::OnAutoUpdate); }
void IspDlgModel::OnReconnect() { start(&IspSession::OnReconnect); }
void IspDlgModel::OnMassErase() { start(&IspSession::OnMassErase); }
void IspDlgModel::OnWrite() { start(&IspSession::OnWrite); }
void IspDlgModel::OnRead() { start(&IspSession::OnRead); }
void IspDlgModel::OnVerify() { start(&IspSession::OnVerify); }
void IspDlgModel::OnExitIsp() { start(&IspSession::OnExitIsp); }
void IspDlgModel::OnReadProtect() {
    if (stopping()) return;
    runner_.start([this] { session_->OnReadProtect(); });
}

bool IspDlgModel::OnCommand(int id) {
    switch (id) {
        case IDC_MASS_ERASE:
            OnMassErase();
            return true;
        case IDC_WRITE:
            OnWrite();
            return true;
        case IDC_READ:
            OnRead();
            return true;
        case IDC_VERIFY:
            OnVerify();
            return true;
        case IDC_RECONNECT:
            OnReconnect();
            return true;
        case IDC_OPEN_FILE:
            OnOpenFile();
            return true;
        case IDC_AUTO_UPDATE:
            OnAutoUpdate();
            return true;
        case IDC_READ_PROTECT:
            OnReadProtect();
            return true;
        case IDC_EXIT_ISP:
            OnExitIsp();
            return true;
        default:
            return false;
    }
}

std::string_view IspDlgModel::caption_for(MessageOwner owner) const {
    return owner == MessageOwner::Application ? std::string_view(application_name_)
                                              : std::string_view();
}

void IspDlgModel::show_message_box(std::string_view text, MessageIcon icon, MessageOwner owner) {
    if (destroying_ || stopping()) return;
    const ModalUp up(modal_depth_);
    views_.boxes.message_box(text, icon, caption_for(owner));
}

std::optional<std::string> IspDlgModel::show_file_dialog(const FileDialogRequest& request) {
    if (destroying_ || stopping()) return std::nullopt;
    const ModalUp up(modal_depth_);
    return views_.boxes.choose_file(request);
}

DialogFields IspDlgModel::members() const { return {m_strFilePath, m_strChip, m_strCrc}; }

void IspDlgModel::show_fields(const DialogFields& fields) {
    m_strFilePath = fields.m_strFilePath;
    m_strChip = fields.m_strChip;
    m_strCrc = fields.m_strCrc;
    UpdateData(false);
}

void IspDlgModel::take_fields(DialogFields& fields) {
    UpdateData(true);
    fields = members();
}

}  // namespace quell::hid::model
