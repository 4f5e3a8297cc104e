#pragma once
// The console's dialog templates, kept as data: every control with its number,
// kind, caption, place and size in dialog units and its style. The order of the
// controls is their creation order and the tab order of those that are tab stops.

#include <cstdint>
#include <span>
#include <string_view>

// Dialog template numbers.
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDD_SONDREL_DIALOG = 102;
inline constexpr int IDD_HELP = 129;
inline constexpr int IDD_COMSETUP = 134;

// Control numbers shared by every dialog.
inline constexpr int IDC_STATIC = -1;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Main window (102).
inline constexpr int IDC_EDIT_TEXT = 1000;
inline constexpr int IDC_EDIT_BIN = 1001;
inline constexpr int IDC_EDIT_RECV = 1002;
inline constexpr int IDC_SEND = 1003;
inline constexpr int IDC_OFF = 1005;
inline constexpr int IDC_SETUP = 1006;
inline constexpr int IDC_ECHO = 1007;
inline constexpr int IDC_INFO = 1008;
inline constexpr int IDC_BINARY = 1011;
inline constexpr int IDC_TXD = 1013;
inline constexpr int IDC_RXD = 1014;
inline constexpr int IDC_PACKET = 1016;
inline constexpr int IDC_CLEAR = 1018;
inline constexpr int IDC_STATUS = 1022; // the status line under the log

// Port setup (134). Numbers belong to their dialog: 1013 and 1014 are radio
// buttons here, not the main window's lamps.
inline constexpr int IDC_COM1 = 1009;
inline constexpr int IDC_BAUD = 1010;
inline constexpr int IDC_COM2 = 1013;
inline constexpr int IDC_COM3 = 1014;
inline constexpr int IDC_COM4 = 1015;
inline constexpr int IDC_DEVICE = 1019;   // the device the ticked name leads to
inline constexpr int IDC_LINE_END = 1020; // what ends a text-field send
inline constexpr int IDC_MAXBYTES = 1021; // the longest message, in bytes

enum class CtlKind {
    PushButton,
    CheckBox,
    AutoRadio,
    Edit,  // single or multi-line, see the styles
    Label, // left-aligned static text
    GroupBox,
    Picture,  // static showing a bitmap (imageId)
    Icon,     // static showing an icon (imageId)
    DropList, // drop-down list combo box
    DropDown, // drop-down combo box with an edit field (type or choose)
    SpinBox,  // a whole number with up and down arrows
};

// Style flags.
enum : std::uint32_t {
    DS_DEFAULT = 0,
    ST_TABSTOP = 1u << 0,     // reached with Tab
    ST_DEFPUSH = 1u << 1,     // the default push button (Enter)
    ST_AUTOHSCROLL = 1u << 2, // edit: scrolls sideways while typing
    ST_MULTILINE = 1u << 3,   // edit: several lines, long lines wrap
    ST_WANTRETURN = 1u << 4,  // edit: Enter makes a new line
    ST_VSCROLL = 1u << 5,     // vertical scroll bar
    ST_BORDER = 1u << 6,      // thin border
    ST_SUNKEN = 1u << 7,      // sunken edge (pictures)
    ST_SORT = 1u << 8,        // list: sorted (none of ours is)
    ST_GROUP = 1u << 9,       // radio button: the first of its group (Tab enters
                              // the group at the ticked one, arrows move within)
    // Where a control goes when a resizable dialog grows beyond its template
    // size (its smallest). Without these it keeps its distance from the left
    // and top edges and its size.
    ST_RIGHT = 1u << 16,   // keeps its distance from the right edge
    ST_HCENTRE = 1u << 17, // keeps its place relative to the middle, across
    ST_WIDEN = 1u << 18,   // both its sides keep their distances: grows with the width
    ST_BOTTOM = 1u << 19,  // keeps its distance from the bottom edge
    ST_TALLER = 1u << 20,  // its top and bottom keep theirs: grows with the height
};

// Template styles.
enum : std::uint32_t {
    DS_FIXED = 0,          // the window keeps the template's size
    DS_RESIZABLE = 1u << 0 // the template's size is the smallest; it can be maximised
};

struct DlgControl {
    int id;
    CtlKind kind;
    std::string_view caption;
    int x, y, cx, cy; // dialog units
    std::uint32_t style;
    int imageId = 0; // Picture / Icon: the bitmap or icon number
};

struct DlgTemplate {
    int id;
    std::string_view caption;
    int cx, cy;                // client area, dialog units
    std::string_view fontFace; // as written in the template; mapped to the desktop sans-serif
    int pointSize;
    std::span<const DlgControl> controls;
    std::uint32_t style = DS_FIXED;
};

// The template with this number, or nullptr.
const DlgTemplate* FindDialogTemplate(int id);
