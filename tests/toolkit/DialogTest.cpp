// The dialog layer: event tables are checked against their templates when a
// window is built, and a bound edit of the program's own reports its changes.

#include "toolkit/Dialog.h"
#include "res/DialogTemplates.h"
#include "toolkit/NotifyingEdit.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>

namespace {

class TableDialog : public CDialog {
public:
    TableDialog() : CDialog(IDD_ABOUTBOX) {}
    template <std::size_t N> void Use(const std::array<EventMapEntry<TableDialog>, N>& table) {
        SetEventTable(this, table);
    }
    void OnOkClicked() { ++clicks; }
    int clicks = 0;
};

const std::array kRightTable{OnBnClicked(IDOK, &TableDialog::OnOkClicked)};
const std::array kWrongTable{
    OnBnClicked(IDOK, &TableDialog::OnOkClicked),
    OnBnClicked(4242, &TableDialog::OnOkClicked), // no such control in the template
};
// Posted messages name no control, so they are not checked.
const std::array kMessageTable{OnMessage(0x0401, &TableDialog::OnOkClicked)};

TEST(DialogEventTable, AControlNumberTheTemplateLacksIsCaughtWhenTheWindowIsBuilt) {
    TableDialog wrong;
    wrong.Use(kWrongTable);
    try {
        wrong.Create();
        FAIL() << "built with a table naming control 4242";
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("4242"), std::string::npos) << e.what();
    }

    TableDialog right;
    right.Use(kRightTable);
    ASSERT_NO_THROW(right.Create());
    auto* ok = qobject_cast<QAbstractButton*>(right.GetDlgItem(IDOK));
    ASSERT_NE(ok, nullptr);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(right.clicks, 1); // the entry fires

    TableDialog messages;
    messages.Use(kMessageTable);
    EXPECT_NO_THROW(messages.Create());
    messages.EndDialog(IDCANCEL);
}

// An edit of the program's own, bound to a multi-line control.
class OwnEdit : public QAbstractScrollArea, public NotifyingEdit {
public:
    void SetChangeHandler(std::function<void()> handler) override { changed = std::move(handler); }
    std::function<void()> changed;
};

class EditDialog : public CDialog {
public:
    EditDialog() : CDialog(IDD_SONDREL_DIALOG) {
        BindControl(IDC_EDIT_RECV, &edit);
        SetEventTable(this, kTable);
    }
    void OnChange() { ++changes; }
    OwnEdit edit;
    int changes = 0;
    static const std::array<EventMapEntry<EditDialog>, 1> kTable;
};
const std::array<EventMapEntry<EditDialog>, 1> EditDialog::kTable{
    OnEnChange(IDC_EDIT_RECV, &EditDialog::OnChange)};

TEST(DialogBinding, AnEditOfTheProgramsOwnRaisesItsControlsChangeNotification) {
    EditDialog dlg;
    dlg.Create();
    EXPECT_EQ(dlg.GetDlgItem(IDC_EDIT_RECV), &dlg.edit);
    ASSERT_TRUE(dlg.edit.changed);
    dlg.edit.changed();
    EXPECT_EQ(dlg.changes, 1);
    dlg.EndDialog(IDCANCEL);
}

} // namespace
