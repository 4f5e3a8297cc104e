#pragma once
// A multi-line edit of the program's own that a template's edit control can
// be bound to (CDialog::BindControl): the dialog hands it the function to call
// after every change of its text, which raises the control's EN_CHANGE.

#include <functional>

class NotifyingEdit {
public:
    NotifyingEdit() = default;
    NotifyingEdit(const NotifyingEdit&) = delete;
    NotifyingEdit& operator=(const NotifyingEdit&) = delete;
    virtual ~NotifyingEdit() = default;
    virtual void SetChangeHandler(std::function<void()> handler) = 0;
};
