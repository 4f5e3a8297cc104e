#pragma once
// The connection-info dialog: how a board is wired to the PC.

#include "toolkit/Dialog.h"

class CHelpDlg : public CDialog {
public:
    explicit CHelpDlg(QWidget* parent = nullptr) : CDialog(IDD_HELP, parent) {}
};
