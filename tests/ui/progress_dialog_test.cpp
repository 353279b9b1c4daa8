// The progress dialog on the simulated machine: built from the program's own template 1000, as a
// user sees it, and its message loop and destruction.
#include "ui/progress_dialog.h"

#include <gtest/gtest.h>

#include "common/catalogue_text.h"
#include "common/machine_fixture.h"
#include "driver/message_catalogue.h"
#include "resources/string_tables.h"

namespace glimra {
namespace {

constexpr plat::LANGID kEnglish = 1033;
constexpr plat::LANGID kGerman = 1031;
const std::u16string kCaption = u"Glimra Update";

class ProgressDialogTest : public testing::MachineTest {
 protected:
  ProgressDialogTest() { ResetActiveProgressProcessForTesting(); }
  ~ProgressDialogTest() override {
    DestroyProgressDialog(process);
    ResetActiveProgressProcessForTesting();
  }

  // The run's fields the dialog reads, as Run sets them, without a worker.
  bool Create() {
    process.PrepareDialogForTesting(kCaption, machine.ProgramModule());
    return CreateProgressDialog(process, machine.ProgramModule());
  }

  CPatchProcess process{platform()};
};

TEST_F(ProgressDialogTest, ShowsCaptionTextAndMarqueeCentredWithCloseDisabled) {
  const struct {
    const char* name;
    plat::LANGID language;
    plat::LONG monitorWidth, monitorHeight;
  } cases[] = {
      {"English, 1024 x 768", kEnglish, 1024, 768},
      {"German, 1920 x 1080", kGerman, 1920, 1080},
      {"odd sizes round toward zero", kEnglish, 1025, 769},
  };
  for (const auto& c : cases) {
    sim::Machine m;
    m.SetUserUILanguage(c.language);
    m.SetMonitorSize(c.monitorWidth, c.monitorHeight);
    ResetActiveProgressProcessForTesting();
    CPatchProcess p(m.platform());
    p.PrepareDialogForTesting(kCaption, m.ProgramModule());
    ASSERT_TRUE(CreateProgressDialog(p, m.ProgramModule())) << c.name;
    ASSERT_NE(p.dialog, nullptr);
    const auto dialog = m.Window(p.dialog);
    ASSERT_TRUE(dialog.has_value());
    EXPECT_TRUE(dialog->visible) << c.name;
    EXPECT_EQ(dialog->text, kCaption) << c.name;
    const plat::LONG width = dialog->rect.right - dialog->rect.left;
    const plat::LONG height = dialog->rect.bottom - dialog->rect.top;
    EXPECT_EQ(dialog->rect.left, c.monitorWidth / 2 - width / 2) << c.name;
    EXPECT_EQ(dialog->rect.top, c.monitorHeight / 2 - height / 2) << c.name;
    EXPECT_NE(dialog->bigIcon, nullptr) << c.name;
    EXPECT_NE(dialog->smallIcon, nullptr) << c.name;
    const plat::HMENU menu = m.GetSystemMenu(p.dialog, plat::FALSE);
    EXPECT_TRUE(m.GetMenuState(menu, plat::SC_CLOSE, plat::MF_BYCOMMAND) & plat::MF_GRAYED)
        << c.name;

    const auto text = m.Window(m.GetDlgItem(p.dialog, kProgressTextId));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->text, testing::CatalogueText(c.language, 1230)) << c.name;
    const auto bar = m.Window(m.GetDlgItem(p.dialog, kProgressBarId));
    ASSERT_TRUE(bar.has_value());
    EXPECT_EQ(bar->className, u"msctls_progress32");
    EXPECT_TRUE(bar->progress.marquee) << c.name;
    EXPECT_EQ(bar->progress.low, 0);
    EXPECT_EQ(bar->progress.high, 100);
    EXPECT_EQ(bar->progress.position, 0);

    DestroyProgressDialog(p);
    EXPECT_EQ(p.dialog, nullptr);
    EXPECT_EQ(p.largeIcon, nullptr);
    EXPECT_EQ(p.smallIcon, nullptr);
    EXPECT_EQ(m.OpenWindowCount(), 0u) << c.name;
    EXPECT_EQ(m.OpenIconCount(), 0u) << c.name;
  }
}

TEST_F(ProgressDialogTest, CloseRequestsDoNotCloseIt) {
  ASSERT_TRUE(Create());
  // Alt+F4 and the caption's button arrive as SC_CLOSE, Esc as IDCANCEL: none is handled.
  machine.SendMessageW(process.dialog, plat::WM_SYSCOMMAND, plat::SC_CLOSE, 0);
  machine.SendMessageW(process.dialog, plat::WM_COMMAND, plat::IDCANCEL, 0);
  machine.SendMessageW(process.dialog, plat::WM_COMMAND, plat::IDOK, 0);
  machine.SendMessageW(process.dialog, plat::WM_CLOSE, 0, 0);
  EXPECT_TRUE(machine.IsWindow(process.dialog));
  EXPECT_TRUE(machine.IsWindowVisible(process.dialog));
}

TEST_F(ProgressDialogTest, LoopEndsAtTheCloseMessagePostedBeforeIt) {
  ASSERT_TRUE(Create());
  machine.PostMessageW(process.dialog, plat::WM_USER, 0, 0);
  machine.PostMessageW(process.dialog, plat::WM_CLOSE, 0, 0);
  machine.PostMessageW(process.dialog, plat::WM_USER + 1, 0, 0);
  PumpProgressMessages(process);
  EXPECT_TRUE(machine.IsWindow(process.dialog)) << "the dialog ignores WM_CLOSE";
  // The message after WM_CLOSE is left for the drain.
  plat::MSG left{};
  ASSERT_TRUE(machine.PeekMessageW(&left, nullptr, 0, 0, plat::PM_NOREMOVE));
  EXPECT_EQ(left.message, plat::WM_USER + 1);
  DestroyProgressDialog(process);
  EXPECT_FALSE(machine.PeekMessageW(&left, nullptr, 0, 0, plat::PM_NOREMOVE)) << "queue drained";
}

TEST_F(ProgressDialogTest, OnlyOneDialogPerProgramRun) {
  ASSERT_TRUE(Create());
  CPatchProcess second(platform());
  second.PrepareDialogForTesting(kCaption, machine.ProgramModule());
  EXPECT_FALSE(CreateProgressDialog(second, machine.ProgramModule()));
  EXPECT_EQ(second.dialog, nullptr);
  EXPECT_EQ(machine.TopLevelWindows().size(), 1u);
  DestroyProgressDialog(second);  // not the owner: nothing happens
  EXPECT_TRUE(machine.IsWindow(process.dialog));
  EXPECT_EQ(ActiveProgressProcess(), &process);
}

TEST_F(ProgressDialogTest, MissingPiecesDegradeAsDesigned) {
  struct Case {
    const char* name;
    void (*setUp)(sim::Machine& m);
    bool created;
    bool icons;
    bool centred;
    std::u16string text;
  };
  const Case cases[] = {
      {"no icon", [](sim::Machine& m) { m.FailOperation("LoadImageW", plat::ERROR_RESOURCE_NAME_NOT_FOUND); },
       true, false, true, testing::CatalogueText(kEnglish, 1230)},
      {"no message 1230 in any language",
       [](sim::Machine& m) {
         for (const auto& block : resources::ProgramStringTables()) {
           if (block.blockId == 1230 / 16 + 1) {
             m.RemoveResource(plat::RT_STRING, block.blockId, block.language);
           }
         }
       },
       true, true, true, u""},
      {"monitor unknown: the window keeps its place",
       [](sim::Machine& m) { m.FailOperation("GetMonitorInfoW", plat::ERROR_INVALID_PARAMETER); },
       true, true, false, testing::CatalogueText(kEnglish, 1230)},
      {"no template", [](sim::Machine& m) { m.RemoveResource(plat::RT_DIALOG, 1000, 0); }, false,
       true, false, u""},
      {"progress class not registered",
       [](sim::Machine& m) {
         m.FailOperation("InitCommonControlsEx", plat::ERROR_NOT_ENOUGH_MEMORY);
       },
       false, true, false, u""},
  };
  for (const Case& c : cases) {
    sim::Machine m;
    c.setUp(m);
    ResetActiveProgressProcessForTesting();
    CPatchProcess p(m.platform());
    p.PrepareDialogForTesting(kCaption, m.ProgramModule());
    EXPECT_EQ(CreateProgressDialog(p, m.ProgramModule()), c.created) << c.name;
    EXPECT_EQ(p.largeIcon != nullptr && p.smallIcon != nullptr, c.icons) << c.name;
    if (c.created) {
      const auto dialog = m.Window(p.dialog);
      ASSERT_TRUE(dialog.has_value()) << c.name;
      EXPECT_TRUE(dialog->visible) << c.name;
      EXPECT_EQ(dialog->bigIcon != nullptr, c.icons) << c.name;
      EXPECT_EQ(dialog->rect.left != 0 || dialog->rect.top != 0, c.centred) << c.name;
      EXPECT_EQ(m.Window(m.GetDlgItem(p.dialog, kProgressTextId))->text, c.text) << c.name;
    } else {
      EXPECT_EQ(m.OpenWindowCount(), 0u) << c.name;
    }
    DestroyProgressDialog(p);
    EXPECT_EQ(m.OpenWindowCount(), 0u) << c.name;
    EXPECT_EQ(m.OpenIconCount(), 0u) << c.name;
  }
}

}  // namespace
}  // namespace glimra
