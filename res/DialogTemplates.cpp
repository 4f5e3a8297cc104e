/*
 * Holds the layouts of the program's dialogs as constant tables and hands them out by id. Each
 * control table lists one dialog's controls with their kind, caption, position, size and style
 * flags, and kTemplates joins it to the dialog's id, title, size and font. The tables are private
 * to this unit, so FindDialogTemplate is the way to reach them. Order within a table carries
 * meaning: a label with a mnemonic has to stay directly before the control it leads to.
 */
#include "res/DialogTemplates.h"

#include "res/Images.h"

#include <array>

namespace {

// Shared by push buttons and check boxes; the flags that differ are added at each control.
constexpr std::uint32_t kButton = ST_TABSTOP;
// For the single-line text fields. The receive field is multi-line and lists its own flags,
// without the sideways scrolling set here.
constexpr std::uint32_t kLineEdit = ST_TABSTOP | ST_AUTOHSCROLL | ST_BORDER;

// A label just before the control its mnemonic leads to: the next tab stop.
const std::array kMainControls{
    DlgControl{IDC_SEND, CtlKind::PushButton, "&SEND", 218, 24, 38, 38,
               kButton | ST_DEFPUSH | ST_RIGHT},
    DlgControl{IDC_STATIC, CtlKind::Label, "&Text", 20, 28, 15, 8, DS_DEFAULT},
    DlgControl{IDC_EDIT_TEXT, CtlKind::Edit, "", 45, 24, 166, 15, kLineEdit | ST_WIDEN},
    DlgControl{IDC_STATIC, CtlKind::Label, "&Binary", 19, 52, 21, 8, DS_DEFAULT},
    DlgControl{IDC_EDIT_BIN, CtlKind::Edit, "", 45, 49, 166, 15, kLineEdit | ST_WIDEN},
    DlgControl{IDOK, CtlKind::PushButton, "OK", 42, 220, 50, 14, kButton | ST_BOTTOM},
    DlgControl{IDC_SETUP, CtlKind::PushButton, "SET&UP", 109, 220, 50, 14,
               kButton | ST_BOTTOM | ST_HCENTRE},
    DlgControl{IDC_OFF, CtlKind::CheckBox, "O&FF", 216, 103, 32, 8, kButton | ST_RIGHT},
    DlgControl{IDC_ECHO, CtlKind::CheckBox, "&ECHO", 216, 116, 36, 10, kButton | ST_RIGHT},
    DlgControl{IDC_EDIT_RECV, CtlKind::Edit, "", 45, 103, 166, 97,
               ST_TABSTOP | ST_MULTILINE | ST_WANTRETURN | ST_VSCROLL | ST_BORDER | ST_WIDEN |
                   ST_TALLER},
    DlgControl{IDC_STATIC, CtlKind::GroupBox, "Sending", 7, 7, 256, 69, ST_WIDEN},
    DlgControl{IDC_STATIC, CtlKind::GroupBox, "Receving", 7, 84, 254, 129, ST_WIDEN | ST_TALLER},
    DlgControl{IDC_INFO, CtlKind::PushButton, "I&NFO", 176, 220, 50, 14,
               kButton | ST_BOTTOM | ST_RIGHT},
    DlgControl{IDC_BINARY, CtlKind::CheckBox, "B&INARY", 216, 131, 41, 10, kButton | ST_RIGHT},
    DlgControl{IDC_TXD, CtlKind::Picture, "", 12, 174, 26, 10, ST_BOTTOM},
    DlgControl{IDC_RXD, CtlKind::Picture, "", 12, 190, 27, 10, ST_BOTTOM},
    DlgControl{IDC_CLEAR, CtlKind::PushButton, "&CLEAR", 216, 186, 39, 14,
               kButton | ST_RIGHT | ST_BOTTOM},
    DlgControl{IDC_PACKET, CtlKind::CheckBox, "&PACKET", 216, 145, 40, 10, kButton | ST_RIGHT},
    // The port's state and what came, in one line across the group's foot.
    DlgControl{IDC_STATUS, CtlKind::Label, "", 12, 202, 246, 10, ST_WIDEN | ST_BOTTOM},
};

// Below the port buttons and the rate list: the device the ticked name leads
// to, typed or chosen from the devices present; below it, in a row of its
// own, what ends a message typed in the text field.
const std::array kSetupControls{
    DlgControl{IDOK, CtlKind::PushButton, "OK", 34, 108, 50, 14, kButton | ST_DEFPUSH},
    DlgControl{IDCANCEL, CtlKind::PushButton, "Cancel", 89, 108, 50, 14, kButton},
    DlgControl{IDC_COM1, CtlKind::AutoRadio, "COM1", 13, 11, 30, 10, ST_TABSTOP | ST_GROUP},
    DlgControl{IDC_COM2, CtlKind::AutoRadio, "COM2", 50, 11, 32, 10, DS_DEFAULT},
    DlgControl{IDC_COM3, CtlKind::AutoRadio, "COM3", 89, 11, 30, 10, DS_DEFAULT},
    DlgControl{IDC_COM4, CtlKind::AutoRadio, "COM4", 126, 11, 32, 10, DS_DEFAULT},
    DlgControl{IDC_STATIC, CtlKind::Label, "&Baud", 13, 30, 30, 8, DS_DEFAULT},
    DlgControl{IDC_BAUD, CtlKind::DropList, "", 47, 28, 78, 49, ST_TABSTOP | ST_VSCROLL},
    DlgControl{IDC_STATIC, CtlKind::Label, "&Device", 13, 50, 30, 8, DS_DEFAULT},
    DlgControl{IDC_DEVICE, CtlKind::DropDown, "", 47, 48, 112, 70, ST_TABSTOP | ST_VSCROLL},
    DlgControl{IDC_STATIC, CtlKind::Label, "&Line end", 13, 70, 32, 8, DS_DEFAULT},
    DlgControl{IDC_LINE_END, CtlKind::DropList, "", 47, 68, 78, 60, ST_TABSTOP | ST_VSCROLL},
    // The longest message, in a row of its own.
    DlgControl{IDC_STATIC, CtlKind::Label, "&Max", 13, 88, 33, 8, DS_DEFAULT},
    DlgControl{IDC_MAXBYTES, CtlKind::SpinBox, "", 47, 86, 60, 14, ST_TABSTOP},
};

// The picture spans 7 to 219 of the dialog's 226 units, leaving 7 on either side, and the button's
// middle, 88 + 25 = 113, is the dialog's middle. A picture of another size means changing these
// numbers and the size in kTemplates together.
const std::array kHelpControls{
    DlgControl{IDOK, CtlKind::PushButton, "OK", 88, 194, 50, 14, kButton | ST_DEFPUSH},
    DlgControl{IDC_STATIC, CtlKind::Picture, "", 7, 7, 212, 182, ST_BORDER | ST_SUNKEN, IDB_WIRING},
};

// The three lines under the version are ours to word; they name no one.
const std::array kAboutControls{
    DlgControl{IDC_STATIC, CtlKind::Icon, "", 13, 25, 20, 23, DS_DEFAULT, IDR_MAINFRAME},
    DlgControl{IDC_STATIC, CtlKind::Label, "Sondrel Version 1.0", 40, 10, 97, 8, DS_DEFAULT},
    DlgControl{IDOK, CtlKind::PushButton, "OK", 146, 7, 50, 14, kButton | ST_DEFPUSH},
    DlgControl{IDC_STATIC, CtlKind::Label, "Copyright (C) the Sondrel developers", 40, 25, 119, 8,
               DS_DEFAULT},
    DlgControl{IDC_STATIC, CtlKind::Label, "RF board test console", 41, 39, 75, 8, DS_DEFAULT},
    DlgControl{IDC_STATIC, CtlKind::Label, "MIT License", 41, 52, 56, 8, DS_DEFAULT},
};

// Sizes here have to follow the control tables. In the setup dialog the last row ends at 86 + 14 =
// 100 and the buttons at 108 + 14 = 122, 7 short of the height 129, so one more row means moving
// the buttons and raising that height. Only the main dialog is marked DS_RESIZABLE, and only its
// table uses flags such as ST_WIDEN and ST_BOTTOM. The array's length is deduced, so a new entry
// needs no count changed.
const std::array kTemplates{
    DlgTemplate{IDD_SONDREL_DIALOG, "Sondrel 1.0 (for Tobrin RF Board)", 270, 242, "MS Sans Serif",
                8, kMainControls, DS_RESIZABLE},
    DlgTemplate{IDD_COMSETUP, "Comm Setup(N81:No parity, 8 bit data, 1 stop bit)", 172, 129,
                "System", 10, kSetupControls},
    DlgTemplate{IDD_HELP, "Connection Info", 226, 215, "System", 10, kHelpControls},
    DlgTemplate{IDD_ABOUTBOX, "About Sondrel", 203, 73, "MS Sans Serif", 8, kAboutControls},
};

} // namespace

// Returns a pointer into kTemplates, which the caller must not free and which stays good while the
// program runs. An id without a template gives null, so the result needs a check before use.
const DlgTemplate* FindDialogTemplate(int id) {
    // Has to be a reference: with a copy, the address returned below would point to a loop
    // variable that is gone.
    for (const DlgTemplate& t : kTemplates) {
        if (t.id == id) {
            return &t;
        }
    }
    return nullptr;
}
