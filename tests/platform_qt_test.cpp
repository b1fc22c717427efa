/*
 * The windowed panel on Qt's offscreen platform: the Designer file loads
 * with its ids and callbacks, the help shows in black, clicks and
 * right-clicks reach the callbacks, and the toggles are read at each commit.
 */
#include "app/app.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"
#include "state/state.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <string>

#define IMPORT_BUTTON 2
#define QUIT_BUTTON 3

static int commits;
static int toggleAtCommit;
static int summaryAtCommit;

static int recordCommit(int panel, int control, int event, void *, int, int)
{
    (void)control;
    if (event == EVENT_COMMIT) {
        commits++;
        GetCtrlVal(panel, APPLY_TOGGLE, &toggleAtCommit);
        GetCtrlVal(panel, SUMMARY_TOGGLE, &summaryAtCommit);
    }
    return 0;
}

class Window : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static char name[] = "platform_qt_test";
        static char *argv[] = {name, nullptr};
        ASSERT_EQ(InitUserInterface(1, argv), 1);
    }
    void SetUp() override { resetProgramState(); }
};

TEST_F(Window, PanelOpensWithTheHelpInBlack)
{
    RegisterCallbacks(appCallbacks);
    panelHandle = LoadPanel(0, RESOURCE_FILE, MAIN_PANEL_ID);
    ASSERT_GT(panelHandle, 0);
    statusMessage(1, 1, "red before");
    appDescription();
    ASSERT_EQ(DisplayPanel(panelHandle), 0);
    char text[4096];
    EXPECT_EQ(UiReadTextBox(panelHandle, STATUS_BOX, text, sizeof text), COLOUR_BLACK);
    EXPECT_STREQ(text, appHelpText());

    statusMessage(1, 0, "appended");
    EXPECT_EQ(UiReadTextBox(panelHandle, STATUS_BOX, text, sizeof text), COLOUR_RED);
    EXPECT_EQ(std::string(text), std::string(appHelpText()) + "\nappended");

    for (int control : {IMPORT_BUTTON, QUIT_BUTTON, APPLY_TOGGLE, SUMMARY_TOGGLE, STATUS_BOX}) {
        statusMessage(1, 1, "error");
        UiFireEvent(panelHandle, control, EVENT_RIGHT_CLICK);
        EXPECT_EQ(UiReadTextBox(panelHandle, STATUS_BOX, text, sizeof text), COLOUR_BLACK) << control;
        EXPECT_STREQ(text, appHelpText()) << control;
    }
    EXPECT_EQ(DiscardPanel(panelHandle), 0);
    EXPECT_LT(DiscardPanel(panelHandle), 0);
}

TEST_F(Window, ClicksReachTheCallbackBoundByName)
{
    static const UiCallback table[] = {
        {"Import", recordCommit}, {"Quit", recordCommit}, {"Info", recordCommit}, {nullptr, nullptr}};
    RegisterCallbacks(table);
    int panel = LoadPanel(0, RESOURCE_FILE, MAIN_PANEL_ID);
    ASSERT_GT(panel, 0);
    commits = 0;
    for (int toggle : {1, 0, 1}) {
        UiSetToggle(panel, APPLY_TOGGLE, toggle);
        UiSetToggle(panel, SUMMARY_TOGGLE, !toggle);
        UiFireEvent(panel, IMPORT_BUTTON, EVENT_COMMIT);
        EXPECT_EQ(toggleAtCommit, toggle);
        EXPECT_EQ(summaryAtCommit, !toggle);
    }
    EXPECT_EQ(commits, 3);
    DiscardPanel(panel);
}

TEST_F(Window, MissingResourcesAndPanelsAreRefused)
{
    RegisterCallbacks(appCallbacks);
    EXPECT_LT(LoadPanel(0, "/nonexistent/ExcelKovanReport.uir", MAIN_PANEL_ID), 0);
    EXPECT_LT(LoadPanel(0, RESOURCE_FILE, 2), 0);
    static const UiCallback partial[] = {{"Import", recordCommit}, {nullptr, nullptr}};
    RegisterCallbacks(partial);
    EXPECT_LT(LoadPanel(0, RESOURCE_FILE, MAIN_PANEL_ID), 0);
}
