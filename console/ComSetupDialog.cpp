#include "console/ComSetupDialog.h"

#include "console/logic/PasteRules.h"
#include "serial/MyComm.h"
#include "serial/PortList.h"
#include "serial/RemoteAddress.h"
#include "toolkit/Profile.h"
#include "toolkit/Toolkit.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QFile>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPainter>
#include <QString>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QStyledItemDelegate>
#include <QValidator>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

const std::array kSetupEvents{
    OnBnClicked(IDC_COM1, &CComSetupDialog::OnCom1),
    OnBnClicked(IDC_COM2, &CComSetupDialog::OnCom2),
    OnBnClicked(IDC_COM3, &CComSetupDialog::OnCom3),
    OnBnClicked(IDC_COM4, &CComSetupDialog::OnCom4),
    OnCbnSelChange(IDC_BAUD, &CComSetupDialog::OnSelchangeBaud),
};

// The device list's entries hold the path to open as their text (what the
// field shows once one is chosen) and the readable label under this role.
constexpr int kDeviceLabelRole = Qt::UserRole + 1;

// The list shows the labels.
class DeviceItemDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const QVariant label = index.data(kDeviceLabelRole);
        if (label.isValid()) {
            option->text = label.toString();
        }
    }
};

// A device path holds no control characters: text with any (a paste of
// several lines, say) is refused whole where it is typed.
class DeviceTextValidator final : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        const bool control = std::any_of(input.cbegin(), input.cend(), [](QChar c) {
            return c.unicode() < 0x20 || c.unicode() == 0x7F;
        });
        return control ? Invalid : Acceptable;
    }
};

// Network ports used before, kept for SETUP's device list in a section of
// their own: keys 1, 2, ... newest first, at most kRemoteKept of them.
constexpr std::string_view kRemoteSection = "Remote Ports";
constexpr std::size_t kRemoteKept = 8;

// Whether the text is a network port as --port takes it (a whole address, a
// port from 1 to 65535), not merely one that starts with the scheme.
bool IsRemoteAddress(std::string_view device) {
    return std::holds_alternative<RemoteAddress>(ParseRemoteAddress(device));
}

// The section as the profile holds it, in key order, without what does not
// parse as an address and without a second entry for the same one.
std::vector<std::string> RemoteDevicesUsed(const Profile& profile) {
    std::vector<std::string> used;
    std::vector<RemoteAddress> addresses;
    for (std::size_t i = 1; i <= kRemoteKept; ++i) {
        const std::string device = profile.GetString(kRemoteSection, std::to_string(i), "");
        auto parsed = ParseRemoteAddress(device);
        const auto* address = std::get_if<RemoteAddress>(&parsed);
        if (address == nullptr ||
            std::find(addresses.begin(), addresses.end(), *address) != addresses.end()) {
            continue;
        }
        addresses.push_back(*address);
        used.push_back(device);
    }
    return used;
}

// The device field: a path too long for it shows with its middle left out
// (its start and its end tell devices apart) until the field is edited; the
// whole path is in its tooltip.
class DeviceLineEdit final : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

    QString Shown() const {
        const int room = TextRect().width();
        return fontMetrics().elidedText(text(), Qt::ElideMiddle, room);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        const QString shown = Shown();
        if (hasFocus() || shown == text()) {
            QLineEdit::paintEvent(event);
            return;
        }
        QPainter painter(this);
        QStyleOptionFrame option;
        initStyleOption(&option);
        style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
        painter.setPen(
            palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
        painter.drawText(TextRect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
    }

private:
    // Where QLineEdit puts its text: its contents less the margins and the
    // two pixels it keeps on either side.
    QRect TextRect() const {
        QStyleOptionFrame option;
        initStyleOption(&option);
        constexpr int kSideMargin = 2;
        return style()
            ->subElementRect(QStyle::SE_LineEditContents, &option, this)
            .marginsRemoved(textMargins())
            .adjusted(kSideMargin, 0, -kSideMargin, 0);
    }
};

QString FromPath(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// What the operator typed as a device: a path, or a bare name ("ttyUSB0") in
// the device folder. Empty when nothing was typed.
std::string DeviceFromText(const QString& text, const std::string& devRoot) {
    return DevicePath(QFile::encodeName(text.trimmed()).toStdString(), devRoot);
}

} // namespace

CComSetupDialog::CComSetupDialog(std::string port, std::uint32_t baud,
                                 std::map<std::string, std::string> portMap, QWidget* parent)
    : CDialog(IDD_COMSETUP, parent), m_strPort(std::move(port)), m_nBaudRate(baud),
      m_portMap(std::move(portMap)), m_nMaxBytes(kDefaultMaxBytes) {
    // The device field shows long paths elided; the box owns it.
    m_comboDevice.setLineEdit(new DeviceLineEdit(&m_comboDevice));
    connect(&m_comboDevice, &QComboBox::editTextChanged, &m_comboDevice,
            [this](const QString& text) { m_comboDevice.setToolTip(text); });
    BindControl(IDC_BAUD, &m_comboBaud);
    BindControl(IDC_DEVICE, &m_comboDevice);
    BindControl(IDC_LINE_END, &m_comboLineEnd);
    BindControl(IDC_MAXBYTES, &m_spinMaxBytes);
    SetEventTable(this, kSetupEvents);
}

bool CComSetupDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    m_spinMaxBytes.setRange(kMinMaxBytes, kMaxMaxBytes);
    // The longest message: "Max [20 bytes]".
    m_spinMaxBytes.setSuffix(QStringLiteral(" bytes"));
    m_spinMaxBytes.setValue(m_nMaxBytes);
    // The offered rates and, among them in order, the port's own when it is
    // another: the list shows what the port runs at, and OK keeps it.
    std::vector<std::uint32_t> rates(kBaudRates.begin(), kBaudRates.end());
    if (std::find(rates.begin(), rates.end(), m_nBaudRate) == rates.end()) {
        rates.insert(std::upper_bound(rates.begin(), rates.end(), m_nBaudRate), m_nBaudRate);
    }
    for (const std::uint32_t rate : rates) {
        m_comboBaud.addItem(QString::number(rate), QVariant::fromValue(rate));
        if (rate == m_nBaudRate) {
            m_comboBaud.setCurrentIndex(m_comboBaud.count() - 1);
        }
    }

    for (const LineEnd end : kLineEndChoices) {
        m_comboLineEnd.addItem(QString::fromLatin1(LineEndLabel(end)));
        if (end == m_lineEnd) {
            m_comboLineEnd.setCurrentIndex(m_comboLineEnd.count() - 1);
        }
    }

    int radio = IDC_COM1;
    if (m_strPort == "COM2") {
        radio = IDC_COM2;
    } else if (m_strPort == "COM3") {
        radio = IDC_COM3;
    } else if (m_strPort == "COM4") {
        radio = IDC_COM4;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(radio))) {
        button->setChecked(true);
    }

    // The devices present now; the list opens wide enough for their labels.
    m_comboDevice.setItemDelegate(new DeviceItemDelegate(&m_comboDevice)); // owned by the box
    m_comboDevice.setValidator(new DeviceTextValidator(&m_comboDevice));   // owned by the box
    const std::vector<SerialDevice> devices =
        ListSerialDevices(m_roots.dev, m_roots.sys, m_roots.consoles);
    const QFontMetrics metrics(m_comboDevice.font());
    int widest = 0;
    for (const SerialDevice& device : devices) {
        const QString label = FromPath(DeviceLabel(device));
        m_comboDevice.addItem(FromPath(device.path));
        const int index = m_comboDevice.count() - 1;
        m_comboDevice.setItemData(index, label, kDeviceLabelRole);
        m_comboDevice.setItemData(index, label, Qt::ToolTipRole);
        widest = std::max(widest, metrics.horizontalAdvance(label));
    }
    for (const std::string& remote : m_remoteDevices) {
        const QString address = QString::fromStdString(remote);
        m_comboDevice.addItem(address);
        m_comboDevice.setItemData(m_comboDevice.count() - 1, address, kDeviceLabelRole);
        widest = std::max(widest, metrics.horizontalAdvance(address));
    }
    m_comboDevice.view()->setMinimumWidth(widest + 4 * metrics.averageCharWidth());
    ShowDevice();
    return true;
}

QString CComSetupDialog::ShownDevice() const {
    const auto* edit = dynamic_cast<const DeviceLineEdit*>(m_comboDevice.lineEdit());
    return edit != nullptr ? edit->Shown() : m_comboDevice.currentText();
}

void CComSetupDialog::SelectPort(const char* name) {
    CommitDevice();
    m_strPort = name;
    ShowDevice();
}

void CComSetupDialog::OnSelchangeBaud() {
    if (const QVariant rate = m_comboBaud.currentData(); rate.isValid()) {
        m_nBaudRate = rate.toUInt();
    }
}

void CComSetupDialog::CommitDevice() {
    const std::string device = DeviceFromText(m_comboDevice.currentText(), m_roots.dev);
    if (device.empty() || device == ResolvePortDevice(m_portMap, m_strPort, m_roots.dev)) {
        return;
    }
    if (m_strPort.empty() || m_strPort.front() == '/') {
        m_strPort = device;
        return;
    }
    m_portMap[m_strPort] = device;
    m_changedPorts.insert(m_strPort);
}

void CComSetupDialog::ShowDevice() {
    const QString device = FromPath(ResolvePortDevice(m_portMap, m_strPort, m_roots.dev));
    m_comboDevice.setCurrentIndex(m_comboDevice.findText(device));
    m_comboDevice.setEditText(device);
    m_comboDevice.setToolTip(device);
    if (QLineEdit* edit = m_comboDevice.lineEdit()) {
        edit->setCursorPosition(0); // a long path shows from its start
    }
}

void CComSetupDialog::OnOK() {
    CommitDevice();
    const int end = m_comboLineEnd.currentIndex();
    if (end >= 0 && static_cast<std::size_t>(end) < kLineEndChoices.size()) {
        m_lineEnd = kLineEndChoices[static_cast<std::size_t>(end)];
    }
    m_nMaxBytes = m_spinMaxBytes.value();
    CDialog::OnOK();
}

namespace {

// Keys of one section in one save; a failure is told.
void SaveSection(const QWidget* window, const std::filesystem::path& profile,
                 std::string_view section,
                 std::span<const std::pair<std::string_view, std::string_view>> values) {
    Profile file(profile);
    if (!file.WriteStrings(section, values)) {
        ShowMessageBox(window, std::string(kSettingsNotSaved) + "\r\n" + file.LastError());
    }
}

} // namespace

bool CComSetupDialog::Run(CMyComm& comm, const std::filesystem::path& profile, std::string& port,
                          std::uint32_t& baud, QWidget* parent, const DeviceRoots& roots,
                          LineEnd* lineEnd) {
    CComSetupDialog dlg(port, baud, comm.PortMap(), parent);
    dlg.m_roots = roots;
    dlg.m_remoteDevices = RemoteDevicesUsed(Profile(profile));
    if (lineEnd != nullptr) {
        dlg.m_lineEnd = *lineEnd;
    }
    const int maxBytes = ReadMaxBytes(Profile(profile));
    dlg.m_nMaxBytes = maxBytes;
    if (dlg.DoModal() != IDOK) {
        return false;
    }
    if (dlg.m_nMaxBytes != maxBytes) {
        if (Profile file(profile); !WriteMaxBytes(file, dlg.m_nMaxBytes)) {
            ShowMessageBox(parent, std::string(kSettingsNotSaved) + "\r\n" + file.LastError());
        }
    }
    port = dlg.m_strPort;
    baud = dlg.m_nBaudRate;
    // A new line end is kept for the next run; the same one leaves the
    // profile as it is.
    if (lineEnd != nullptr && dlg.m_lineEnd != *lineEnd) {
        *lineEnd = dlg.m_lineEnd;
        const std::pair<std::string_view, std::string_view> value{kLineEndKey,
                                                                  LineEndName(dlg.m_lineEnd)};
        SaveSection(parent, profile, kSendSection, std::span(&value, 1));
    }
    // A network port chosen now heads the list next time.
    if (const std::string device = ResolvePortDevice(dlg.m_portMap, port, roots.dev);
        IsRemoteAddress(device) &&
        (dlg.m_remoteDevices.empty() || dlg.m_remoteDevices.front() != device)) {
        std::vector<std::string> used{device};
        for (const std::string& d : dlg.m_remoteDevices) {
            if (d != device && used.size() < kRemoteKept) {
                used.push_back(d);
            }
        }
        // The whole section: no key of an entry dropped or moved stays behind.
        Profile file(profile);
        if (!file.ReplaceNumbered(kRemoteSection, used)) {
            ShowMessageBox(parent, std::string(kSettingsNotSaved) + "\r\n" + file.LastError());
        }
    }
    if (!dlg.m_changedPorts.empty()) {
        std::vector<std::pair<std::string_view, std::string_view>> values;
        for (const std::string& name : dlg.m_changedPorts) {
            values.emplace_back(name, dlg.m_portMap.at(name));
        }
        SaveSection(parent, profile, kPortsSection, values);
        comm.SetPortMap(std::move(dlg.m_portMap));
    }
    return true;
}
