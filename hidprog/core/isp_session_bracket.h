// The bracket every operation of the session runs in: the fields shown and
// the buttons disabled as it begins; the device released, the fields taken
// and the buttons enabled as it ends, whichever way it ends.
#pragma once

#include "hidprog/core/isp_session.h"

namespace quell::hid {

class IspSession::Bracket {
public:
    Bracket(IspSession& session, FieldsExchange fields) : session_(session), fields_(fields) {
        if (fields_ == FieldsExchange::ShowThenTake) session_.ShowFields();
        session_.sinks_.buttons.DisableOperationButtons();
        if (fields_ == FieldsExchange::TakeFirst) session_.TakeFields();
    }
    ~Bracket() {
        session_.ReleaseIspDevice();
        if (fields_ == FieldsExchange::ShowThenTake) session_.TakeFields();
        session_.sinks_.buttons.EnableOperationButtons();
    }
    Bracket(const Bracket&) = delete;
    Bracket& operator=(const Bracket&) = delete;

private:
    IspSession& session_;
    FieldsExchange fields_;
};

}  // namespace quell::hid
