#include "toolkit/Dialog.h"

#include "res/Images.h"
#include "toolkit/NotifyingEdit.h"
#include "toolkit/Toolkit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

DialogUnits::DialogUnits(const QFont& font) {
    // The average width of the 52 letters, rounded, and the line height: the
    // dialog base units of the font.
    const QFontMetrics fm(font);
    const int letters = fm.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    m_baseX = (letters / 26 + 1) / 2;
    m_baseY = fm.height();
}

int DialogUnits::X(int units) const {
    return static_cast<int>(std::lround(units * m_baseX / 4.0));
}

int DialogUnits::Y(int units) const {
    return static_cast<int>(std::lround(units * m_baseY / 8.0));
}

QRect DialogUnits::Rect(int x, int y, int cx, int cy) const {
    return {X(x), Y(y), X(cx), Y(cy)};
}

QRect AnchoredRect(const QRect& base, std::uint32_t style, QSize growth) {
    const int dx = std::max(0, growth.width());
    const int dy = std::max(0, growth.height());
    QRect r = base;
    if ((style & ST_RIGHT) != 0) {
        r.translate(dx, 0);
    } else if ((style & ST_HCENTRE) != 0) {
        r.translate(dx / 2, 0);
    }
    if ((style & ST_WIDEN) != 0) {
        r.setWidth(r.width() + dx);
    }
    if ((style & ST_BOTTOM) != 0) {
        r.translate(0, dy);
    }
    if ((style & ST_TALLER) != 0) {
        r.setHeight(r.height() + dy);
    }
    return r;
}

int CaptionWidth(const QString& caption) {
    // Window managers draw titles in a font of their own, mostly the desktop's
    // font in bold; the icon, the close button and the margins take about six
    // lines' height.
    QFont font = QApplication::font();
    font.setBold(true);
    const QFontMetrics fm(font);
    return fm.horizontalAdvance(caption) + 6 * fm.height();
}

QFont DialogFont(const DlgTemplate& t) {
    QFont font(QStringLiteral("Sans Serif"), t.pointSize);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

namespace {

const DlgTemplate& TemplateOrDie(int id) {
    const DlgTemplate* t = FindDialogTemplate(id);
    assert(t != nullptr && "unknown dialog template");
    return *t;
}

QString Caption(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

CDialog::CDialog(int templateId, QWidget* parent)
    : QDialog(parent), m_template(&TemplateOrDie(templateId)), m_font(DialogFont(*m_template)),
      m_units(m_font) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(m_font);
    setWindowTitle(Caption(m_template->caption));
}

// Qt drops the events still queued for the window as it goes.
CDialog::~CDialog() = default;

void CDialog::BindControl(int id, QWidget* widget) {
    m_bound[id] = widget;
}

QWidget* CDialog::GetDlgItem(int id) const {
    for (const auto& [control, widget] : m_controls) {
        if (control->id == id) {
            return widget;
        }
    }
    return nullptr;
}

QWidget* CDialog::MakeControl(const DlgControl& c) {
    const auto bound = m_bound.find(c.id);
    QWidget* given = bound != m_bound.end() ? bound->second : nullptr;
    QRect rect = m_units.Rect(c.x, c.y, c.cx, c.cy);
    const int id = c.id;
    const bool tabStop = (c.style & ST_TABSTOP) != 0;
    QWidget* w = nullptr;

    switch (c.kind) {
    case CtlKind::PushButton:
    case CtlKind::CheckBox:
    case CtlKind::AutoRadio: {
        QAbstractButton* button = qobject_cast<QAbstractButton*>(given);
        if (button == nullptr) {
            if (c.kind == CtlKind::PushButton) {
                button = new QPushButton(this);
            } else if (c.kind == CtlKind::CheckBox) {
                button = new QCheckBox(this);
            } else {
                button = new QRadioButton(this);
            }
        }
        button->setText(Caption(c.caption));
        if (auto* push = qobject_cast<QPushButton*>(button)) {
            push->setDefault((c.style & ST_DEFPUSH) != 0);
        }
        button->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
        connect(button, &QAbstractButton::clicked, this, [this, id] {
            if (!SendNotify(WM_COMMAND, BN_CLICKED, id)) {
                if (id == IDOK) {
                    OnOK();
                } else if (id == IDCANCEL) {
                    OnCancel();
                }
            }
        });
        w = button;
        break;
    }
    case CtlKind::Edit:
        if ((c.style & ST_MULTILINE) != 0) {
            auto* area = qobject_cast<QAbstractScrollArea*>(given);
            if (auto* own = dynamic_cast<NotifyingEdit*>(given);
                own != nullptr && area != nullptr) {
                own->SetChangeHandler([this, id] { SendNotify(WM_COMMAND, EN_CHANGE, id); });
            } else {
                auto* edit = qobject_cast<QPlainTextEdit*>(given);
                if (edit == nullptr) {
                    edit = new QPlainTextEdit(this);
                }
                edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
                edit->setTabChangesFocus(true);
                connect(edit, &QPlainTextEdit::textChanged, this,
                        [this, id] { SendNotify(WM_COMMAND, EN_CHANGE, id); });
                area = edit;
            }
            area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            area->setVerticalScrollBarPolicy((c.style & ST_VSCROLL) != 0 ? Qt::ScrollBarAlwaysOn
                                                                         : Qt::ScrollBarAlwaysOff);
            area->setFrameStyle((c.style & ST_BORDER) != 0 ? QFrame::StyledPanel | QFrame::Sunken
                                                           : QFrame::NoFrame);
            w = area;
        } else {
            auto* edit = qobject_cast<QLineEdit*>(given);
            if (edit == nullptr) {
                edit = new QLineEdit(this);
            }
            edit->setFrame((c.style & ST_BORDER) != 0);
            // textChanged, not textEdited: setting the text from code notifies too.
            connect(edit, &QLineEdit::textChanged, this,
                    [this, id] { SendNotify(WM_COMMAND, EN_CHANGE, id); });
            w = edit;
        }
        w->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
        w->installEventFilter(this);
        break;
    case CtlKind::Label: {
        // A bound label (a window's own kind) keeps its own way of wrapping.
        auto* label = qobject_cast<QLabel*>(given);
        if (label == nullptr) {
            label = new QLabel(this);
            label->setWordWrap(true);
        }
        label->setText(Caption(c.caption));
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        w = label;
        break;
    }
    case CtlKind::GroupBox: {
        auto* box = new QGroupBox(Caption(c.caption), this);
        box->setAttribute(Qt::WA_TransparentForMouseEvents);
        box->setFocusPolicy(Qt::NoFocus);
        w = box;
        break;
    }
    case CtlKind::Picture:
    case CtlKind::Icon: {
        auto* label = qobject_cast<QLabel*>(given);
        if (label == nullptr) {
            label = new QLabel(this);
        }
        if ((c.style & (ST_BORDER | ST_SUNKEN)) != 0) {
            label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            label->setLineWidth(((c.style & ST_BORDER) != 0 ? 1 : 0) +
                                ((c.style & ST_SUNKEN) != 0 ? 1 : 0));
        }
        DrawPicture(c, *label, rect, PictureScale());
        w = label;
        break;
    }
    case CtlKind::DropList:
    case CtlKind::DropDown: {
        auto* combo = qobject_cast<QComboBox*>(given);
        if (combo == nullptr) {
            combo = new QComboBox(this);
        }
        combo->setEditable(c.kind == CtlKind::DropDown);
        if (combo->isEditable()) {
            // What is typed stays in the field: it is not added to the list,
            // and no list entry is filled in while typing.
            combo->setInsertPolicy(QComboBox::NoInsert);
            combo->setCompleter(nullptr);
        }
        combo->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
        // The template height is that of the opened list; the closed box is
        // as high as the font needs.
        const int boxHeight = combo->sizeHint().height();
        const int itemHeight = std::max(1, QFontMetrics(m_font).height());
        combo->setMaxVisibleItems(std::max(1, (rect.height() - boxHeight) / itemHeight));
        rect.setHeight(boxHeight);
        connect(combo, &QComboBox::activated, this,
                [this, id] { SendNotify(WM_COMMAND, CBN_SELCHANGE, id); });
        w = combo;
        break;
    }
    case CtlKind::SpinBox: {
        auto* spin = qobject_cast<QSpinBox*>(given);
        if (spin == nullptr) {
            spin = new QSpinBox(this);
        }
        spin->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
        w = spin;
        break;
    }
    }

    if (w == nullptr) { // every kind is handled above
        w = new QWidget(this);
    }
    if (w->parentWidget() != this) {
        w->setParent(this);
    }
    w->setGeometry(rect);
    if (c.kind == CtlKind::Label || c.kind == CtlKind::Picture || c.kind == CtlKind::Icon) {
        w->setFocusPolicy(Qt::NoFocus);
    }
    return w;
}

void CDialog::DrawPicture(const DlgControl& c, QLabel& label, QRect& rect, qreal scale) const {
    // A picture control takes the size of its image, as on the original
    // platform; only its top-left corner comes from the template. An image
    // larger than the template's rectangle (our fonts are not the original's)
    // is scaled down to fit it. Images are drawn for the screen's pixels.
    if (c.imageId == 0) {
        return; // drawn by the window, to the rectangle
    }
    QPixmap pixmap;
    if (c.kind == CtlKind::Icon) {
        pixmap = LoadIconResource(c.imageId).pixmap(QSize(32, 32), scale);
        pixmap.setDevicePixelRatio(scale);
    } else {
        pixmap = LoadBitmapResource(c.imageId, scale);
    }
    if (pixmap.isNull()) {
        return;
    }
    const int frame = label.frameWidth();
    const QSize border(2 * frame, 2 * frame);
    const QSize natural = pixmap.deviceIndependentSize().toSize() + border;
    if (natural.width() <= rect.width() && natural.height() <= rect.height()) {
        rect.setSize(natural);
    } else {
        // Drawn again at the smaller size (sharper than the image shrunk).
        const QSize room = rect.size() - border;
        const QSizeF image = pixmap.deviceIndependentSize();
        const qreal fit = std::min(room.width() / image.width(), room.height() / image.height());
        QPixmap smaller =
            c.kind == CtlKind::Picture ? LoadBitmapResource(c.imageId, scale * fit) : QPixmap();
        if (smaller.isNull()) {
            smaller = pixmap.scaled(room * scale, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        pixmap = smaller;
        pixmap.setDevicePixelRatio(scale);
        label.setAlignment(Qt::AlignCenter);
    }
    label.setPixmap(pixmap);
}

void CDialog::DrawPictures() {
    const qreal scale = PictureScale();
    if (scale == m_pictureScale) {
        return;
    }
    m_pictureScale = scale;
    for (const auto& [control, widget] : m_controls) {
        if (control->kind == CtlKind::Picture || control->kind == CtlKind::Icon) {
            if (auto* label = qobject_cast<QLabel*>(widget)) {
                QRect rect = label->geometry();
                DrawPicture(*control, *label, rect, scale);
            }
        }
    }
}

qreal CDialog::PictureScale() const {
    return devicePixelRatioF();
}

void CDialog::LinkLabelsAndRadioGroups(std::vector<QWidget*>& tabStops) {
    for (std::size_t i = 0; i < m_controls.size(); ++i) {
        const auto& [control, widget] = m_controls[i];
        // A label with a mnemonic (&) takes the focus to the next control
        // that Tab reaches.
        if (control->kind == CtlKind::Label &&
            control->caption.find('&') != std::string_view::npos) {
            for (std::size_t j = i + 1; j < m_controls.size(); ++j) {
                if ((m_controls[j].first->style & ST_TABSTOP) != 0) {
                    static_cast<QLabel*>(widget)->setBuddy(m_controls[j].second);
                    break;
                }
            }
        }
        // A group of radio buttons is one stop for Tab, at its ticked button
        // (the first while none is); the arrow keys move within the group.
        if (control->kind == CtlKind::AutoRadio && (control->style & ST_GROUP) != 0) {
            auto group = std::make_shared<std::vector<QAbstractButton*>>();
            for (std::size_t j = i; j < m_controls.size(); ++j) {
                const DlgControl& member = *m_controls[j].first;
                if (member.kind != CtlKind::AutoRadio ||
                    (j > i && (member.style & ST_GROUP) != 0)) {
                    break;
                }
                group->push_back(static_cast<QAbstractButton*>(m_controls[j].second));
            }
            const auto stop = [group] {
                const auto ticked = std::find_if(group->begin(), group->end(),
                                                 [](QAbstractButton* b) { return b->isChecked(); });
                QAbstractButton* entry = ticked != group->end() ? *ticked : group->front();
                for (QAbstractButton* b : *group) {
                    b->setFocusPolicy(b == entry ? Qt::StrongFocus : Qt::ClickFocus);
                }
            };
            for (QAbstractButton* b : *group) {
                connect(b, &QAbstractButton::toggled, this, stop);
            }
            stop();
            // In the tab order at the group's place.
            const auto at = std::find(tabStops.begin(), tabStops.end(), widget);
            tabStops.insert(at == tabStops.end() ? at : at + 1, group->begin() + 1, group->end());
        }
    }
}

void CDialog::Build() {
    std::vector<QWidget*> tabStops;
    for (const DlgControl& c : m_template->controls) {
        QWidget* w = MakeControl(c);
        m_controls.emplace_back(&c, w);
        if ((c.style & ST_TABSTOP) != 0) {
            tabStops.push_back(w);
        }
    }
    m_pictureScale = PictureScale();
    // Group boxes sit behind the controls they frame.
    for (const auto& [control, widget] : m_controls) {
        if (control->kind == CtlKind::GroupBox) {
            widget->lower();
        }
    }
    LinkLabelsAndRadioGroups(tabStops);
    for (std::size_t i = 1; i < tabStops.size(); ++i) {
        QWidget::setTabOrder(tabStops[i - 1], tabStops[i]);
    }

    m_baseSize = QSize(m_units.X(m_template->cx), m_units.Y(m_template->cy));
    if (m_menuBar != nullptr) {
        m_clientTop = m_menuBar->sizeHint().height();
        m_baseSize.rheight() += m_clientTop;
    }
    int shift = 0;
    if ((m_template->style & DS_RESIZABLE) == 0) {
        // A fixed window is made wide enough for its whole caption; what the
        // template holds stays in the middle.
        const int needed = CaptionWidth(windowTitle());
        if (needed > m_baseSize.width()) {
            shift = (needed - m_baseSize.width()) / 2;
            m_baseSize.setWidth(needed);
        }
    }
    for (const auto& [control, widget] : m_controls) {
        widget->move(widget->pos() + QPoint(shift, m_clientTop));
        m_baseRects.push_back(widget->geometry());
    }
    if ((m_template->style & DS_RESIZABLE) != 0) {
        setWindowFlag(Qt::WindowMinMaxButtonsHint, true);
        setMinimumSize(m_baseSize);
        resize(m_baseSize);
    } else {
        setFixedSize(m_baseSize);
    }
    PlaceMenuBar();
}

void CDialog::PlaceControls() {
    if (m_baseRects.size() != m_controls.size()) {
        return; // not built yet
    }
    const QSize growth = size() - m_baseSize;
    for (std::size_t i = 0; i < m_controls.size(); ++i) {
        m_controls[i].second->setGeometry(
            AnchoredRect(m_baseRects[i], m_controls[i].first->style, growth));
    }
}

void CDialog::SetMenuBar(QMenuBar* bar) {
    assert(!m_bCreated && "a menu bar is given before the window is built");
    m_menuBar = bar;
    bar->setParent(this);
}

void CDialog::PlaceMenuBar() {
    if (m_menuBar != nullptr) {
        m_menuBar->setGeometry(0, 0, width(), m_clientTop);
    }
}

void CDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    PlaceMenuBar();
    if ((m_template->style & DS_RESIZABLE) != 0) {
        PlaceControls();
    }
}

bool CDialog::event(QEvent* event) {
    const bool handled = QDialog::event(event);
    // Moved to a screen of another pixel density: the pictures are drawn
    // again for it.
    if (m_bCreated &&
        (event->type() == QEvent::ScreenChangeInternal || event->type() == QEvent::Show) &&
        PictureScale() != m_pictureScale) {
        DrawPictures();
        OnDisplayChange();
    }
    return handled;
}

void CDialog::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (m_bCreated && event->type() == QEvent::PaletteChange) {
        OnDisplayChange();
    }
}

void CDialog::CheckEventTable() const {
    for (const int id : m_tableIds) {
        if (GetDlgItem(id) == nullptr) {
            throw std::logic_error("the event table of dialog " + std::to_string(m_template->id) +
                                   " names control " + std::to_string(id) +
                                   ", which its template does not have");
        }
    }
}

void CDialog::Initialize() {
    if (m_bCreated) {
        return;
    }
    m_bCreated = true;
    Build();
    CheckEventTable();
    if (OnInitDialog()) {
        for (const auto& [control, widget] : m_controls) {
            if ((control->style & ST_TABSTOP) != 0 && widget->isEnabled()) {
                widget->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
    }
}

void CDialog::Create() {
    Initialize();
    if (!m_bDestroyed) {
        show();
    }
}

int CDialog::DoModal() {
    Initialize();
    int result = this->result();
    if (!m_bEndRequested) {
        result = exec();
    }
    DestroyWindow();
    return result;
}

void CDialog::EndDialog(int result) {
    m_bEndRequested = true;
    const bool modal = testAttribute(Qt::WA_ShowModal) && isVisible();
    done(result);
    if (!modal) {
        // Not inside DoModal's loop: the window's life ends here.
        DestroyWindow();
    }
}

void CDialog::DestroyWindow() {
    if (m_bCreated && !m_bDestroyed) {
        m_bDestroyed = true;
        hide();
        OnDestroy();
    }
}

bool CDialog::SendNotify(std::uint32_t message, std::uint32_t code, int id) {
    return m_dispatch && m_dispatch(message, code, id);
}

bool CDialog::OnInitDialog() {
    return true;
}

void CDialog::OnOK() {
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::accept() {
    if (!SendNotify(WM_COMMAND, BN_CLICKED, IDOK)) {
        OnOK();
    }
}

void CDialog::reject() {
    if (!SendNotify(WM_COMMAND, BN_CLICKED, IDCANCEL)) {
        OnCancel();
    }
}

bool CDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        for (const auto& [control, widget] : m_controls) {
            if (widget == watched) {
                SendNotify(WM_COMMAND, EN_SETFOCUS, control->id);
                break;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CDialog::customEvent(QEvent* event) {
    if (!RunQueuedCall(event)) {
        QDialog::customEvent(event);
    }
}

// ---------------------------------------------------------------- Ending with boxes open

void CancelWindow(QWidget& window) {
    if (auto* dialog = qobject_cast<QDialog*>(&window)) {
        // A dialog's own Cancel path (a CDialog's OnCancel, a file dialog's
        // reject); a message box has no Cancel to press, so it is ended as
        // rejected, which asks nothing and clicks none of its buttons.
        dialog->reject();
        if (dialog->isVisible()) {
            dialog->done(QDialog::Rejected);
        }
    } else {
        window.close(); // a menu's exec returns no item
    }
    if (window.isVisible()) {
        window.hide();
    }
}

ModalCanceller::ModalCanceller(const QWidget* keep) : m_keep(keep) {
    QCoreApplication::instance()->installEventFilter(this);
    CancelOpen();
}

ModalCanceller::~ModalCanceller() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->removeEventFilter(this);
    }
}

namespace {

// A window that holds a loop of its own until it is answered.
bool WaitsForAnswer(const QWidget* widget, const QWidget* keep) {
    return widget != nullptr && widget != keep && widget->isWindow() && widget->isVisible() &&
           (widget->isModal() || widget->windowType() == Qt::Popup);
}

} // namespace

bool ModalCanceller::Waits(const QWidget* widget) const {
    return WaitsForAnswer(widget, m_keep);
}

bool ModalCanceller::AnyOpen() const {
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [this](QWidget* w) { return Waits(w); });
}

void ModalCanceller::CancelOpen() {
    // The innermost first: a menu above all, then the modal windows from the
    // top of their stack down. Each is cancelled once; one that stays open
    // anyway is hidden by CancelWindow, so this ends.
    QWidgetList done;
    for (;;) {
        QWidget* top = QApplication::activePopupWidget();
        if (!Waits(top)) {
            top = QApplication::activeModalWidget();
        }
        if (!Waits(top) || done.contains(top)) {
            break;
        }
        done.push_back(top);
        CancelWindow(*top);
    }
    // What is not on the modal stack (a window-modal box under another window).
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (Waits(w)) {
            CancelWindow(*w);
        }
    }
}

bool ModalCanceller::eventFilter(QObject* watched, QEvent* event) {
    // Every event passes here, also those another thread handed over (a
    // send's calls into the window): taken over before it is read.
    MarkTakenOver(event);
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (Waits(widget)) {
            // From its own loop: cancelled while it is being shown, before
            // that loop runs, the loop would not know it had ended.
            QTimer::singleShot(0, widget, [keep = m_keep, widget] {
                if (WaitsForAnswer(widget, keep)) {
                    CancelWindow(*widget);
                }
            });
        }
    }
    return QObject::eventFilter(watched, event);
}
