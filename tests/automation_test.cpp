/*
 * The instance lifecycle: starting, reusing and replacing the instance, and
 * the shut-down's outcomes. The host's own rules are in host_test.cpp.
 */
#include "automation/automation.h"
#include "automation/automation_testing.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_testing.h"
#include "platform/workbook/excel.h"
#include "platform/workbook/excel_model.h"
#include "platform/workbook/excel_testing.h"
#include "state/state.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

// Calls StartExcel, releaseHandles and shutdownExcel directly and follows their effect in the
// globals excelApp, excelStarted and importState and in the host's counters. StartExcel finds or
// starts the application and gives the import a new workbook; releaseHandles ends the import but
// keeps the application's handle, so that the next StartExcel can reuse it. Faults are switched on
// between these calls to make one chosen step fail. The state and the counters belong to the whole
// process, so each test begins with a reset.
static ExcelHostStats stats()
{
    ExcelHostStats s;
    ExcelHost_GetStats(&s);
    return s;
}

// Fetches the host's own text for a code, so that the checks on importState.error do not repeat
// its wording.
static std::string automationText(int code)
{
    char text[ERROR_TEXT_SIZE];
    CA_GetAutomationErrorString(code, text, sizeof text);
    return text;
}

class Instance : public ::testing::Test {
protected:
    void SetUp() override { resetProgramState(); }
};

TEST_F(Instance, FirstImportStartsAVisibleInstanceWithANewWorkbook)
{
    // Success is any result of 0 or more, so these tests do not compare it with 0.
    EXPECT_GE(StartExcel(&importState), 0);
    EXPECT_GT(excelApp, 0);
    EXPECT_GT(importState.workbook, 0);
    EXPECT_EQ(excelStarted, 1);
    int visible = 0;
    EXPECT_EQ(ExcelRpt_GetApplicationAttribute(excelApp, ER_AP_ATTR_VISIBLE, &visible), 0);
    EXPECT_EQ(visible, 1);
    EXPECT_EQ(stats().applicationsStarted, 1);
}

TEST_F(Instance, LaterImportsReuseAVisibleInstance)
{
    ASSERT_GE(StartExcel(&importState), 0);
    int app = excelApp;
    releaseHandles(&importState);
    ASSERT_GE(StartExcel(&importState), 0);
    EXPECT_EQ(excelApp, app);
    EXPECT_EQ(stats().applicationsStarted, 1);
    // Releasing the first import's handles did not close its workbook, so one application now
    // holds two.
    EXPECT_EQ(stats().workbooksOpen, 2);
}

TEST_F(Instance, AHiddenInstanceIsQuitAndReplaced)
{
    ASSERT_GE(StartExcel(&importState), 0);
    releaseHandles(&importState);
    // Makes the running instance look hidden to the next start, which must quit it and start
    // another: two started, one quit, one left running.
    ExcelHost_SetFaults(EXCEL_FAULT_HIDDEN);
    ASSERT_GE(StartExcel(&importState), 0);
    ExcelHostStats s = stats();
    EXPECT_EQ(s.applicationsStarted, 2);
    EXPECT_EQ(s.quitRequests, 1);
    EXPECT_EQ(s.applicationsRunning, 1);
    EXPECT_EQ(excelStarted, 1);
}

TEST_F(Instance, AFailedVisibilityReadFailsTheImportAndForgetsTheInstance)
{
    ASSERT_GE(StartExcel(&importState), 0);
    releaseHandles(&importState);
    ExcelHost_SetFaults(EXCEL_FAULT_VISIBILITY_READ);
    EXPECT_EQ(StartExcel(&importState), EXCEL_E_SERVER_GONE);
    EXPECT_EQ(std::string(importState.error), automationText(EXCEL_E_SERVER_GONE));
    // An instance whose visibility cannot be read is given up altogether, so the import after the
    // fault is cleared starts a second one.
    EXPECT_EQ(excelApp, 0);
    EXPECT_EQ(excelStarted, 0);
    EXPECT_EQ(importState.workbook, 0);
    ExcelHost_SetFaults(0);
    EXPECT_GE(StartExcel(&importState), 0);
    EXPECT_EQ(stats().applicationsStarted, 2);
}

TEST_F(Instance, NoApplicationLeavesNothingAndTheNextImportTriesAgain)
{
    ExcelHost_SetFaults(EXCEL_FAULT_NO_SERVER);
    EXPECT_EQ(StartExcel(&importState), EXCEL_E_NO_SERVER);
    EXPECT_EQ(std::string(importState.error), automationText(EXCEL_E_NO_SERVER));
    EXPECT_EQ(excelApp, 0);
    EXPECT_EQ(excelStarted, 0);
    ExcelHost_SetFaults(0);
    EXPECT_GE(StartExcel(&importState), 0);
    EXPECT_EQ(excelStarted, 1);
}

TEST_F(Instance, AFailedWorkbookKeepsTheInstance)
{
    ASSERT_GE(StartExcel(&importState), 0);
    releaseHandles(&importState);
    ExcelHost_FailAfterCalls(1); /* the visibility read passes, the workbook fails */
    EXPECT_EQ(StartExcel(&importState), EXCEL_E_FAIL);
    // Unlike a failed visibility read, a failed workbook says nothing against the application, so
    // its handle is kept for the next import.
    EXPECT_GT(excelApp, 0);
    EXPECT_EQ(excelStarted, 1);
    EXPECT_EQ(importState.workbook, 0);
    EXPECT_EQ(std::string(importState.error), automationText(EXCEL_E_FAIL));
}

TEST_F(Instance, ReleaseDropsEveryPerImportHandleAndKeepsTheObjects)
{
    ASSERT_GE(StartExcel(&importState), 0);
    ASSERT_EQ(ExcelRpt_GetWorksheetFromIndex(importState.workbook, 1, &importState.sheet), 0);
    ASSERT_EQ(ExcelRpt_ChartAddtoWorksheet(importState.sheet, 1, 1, 10, 10, &importState.chart), 0);
    ASSERT_EQ(ExcelRpt_GetWorksheetFromIndex(importState.workbook, 2, &importState.probeSheet), 0);
    // The five are the application, the workbook, two sheets and the chart. After the release only
    // the application's is left.
    EXPECT_EQ(stats().handlesHeld, 5);
    releaseHandles(&importState);
    EXPECT_EQ(importState.chart + importState.sheet + importState.probeSheet + importState.workbook, 0);
    EXPECT_EQ(stats().handlesHeld, 1);
    EXPECT_EQ(stats().workbooksOpen, 1);
    // A second release must do nothing: the handles were set to 0 by the first, and the
    // application's is not among them.
    releaseHandles(&importState);
    EXPECT_EQ(stats().handlesHeld, 1);
}

/* The handles of each workbook resolve into that workbook, also while
   another is open: releasing an import's handles closes nothing (its
   workbook stays open in the application), a handle kept into it still
   writes there, and the next import's workbook is a new one that the kept
   handle never reaches. */
TEST_F(Instance, HandlesOfTwoOpenWorkbooksEachResolveIntoTheirOwn)
{
    auto cell = [](int sheet, const char *at) {
        char text[64];
        double number;
        ExcelHost_ReadCell(sheet, at, text, sizeof text, &number);
        return std::string(text);
    };
    ASSERT_GE(StartExcel(&importState), 0);
    // Held outside importState, so releaseHandles does not know of it and it outlives the import.
    int kept = 0;
    ASSERT_EQ(ExcelRpt_GetWorksheetFromIndex(importState.workbook, 1, &kept), 0);
    ASSERT_EQ(ExcelRpt_SetCellValue(kept, "A1", ExRConst_dataString, "first"), 0);
    releaseHandles(&importState);
    EXPECT_EQ(stats().workbooksOpen, 1);

    ASSERT_GE(StartExcel(&importState), 0);
    int second = 0;
    ASSERT_EQ(ExcelRpt_GetWorksheetFromIndex(importState.workbook, 1, &second), 0);
    EXPECT_EQ(stats().workbooksOpen, 2);
    // The same index in the new workbook gives an empty cell, so the handle does not lead to the
    // first workbook's sheet.
    EXPECT_EQ(cell(second, "A1"), "");
    ASSERT_EQ(ExcelRpt_SetCellValue(second, "A1", ExRConst_dataString, "second"), 0);
    ASSERT_EQ(ExcelRpt_SetCellValue(kept, "B1", ExRConst_dataString, "late"), 0);
    EXPECT_EQ(cell(kept, "A1"), "first");
    EXPECT_EQ(cell(kept, "B1"), "late");
    EXPECT_EQ(cell(second, "A1"), "second");
    EXPECT_EQ(cell(second, "B1"), "");

    /* The model behind each handle is its own workbook's. */
    workbook_host::Workbook *firstBook = nullptr, *secondBook = nullptr, *ofWorkbook = nullptr;
    workbook_host::Sheet *s = nullptr;
    char err[ERROR_TEXT_SIZE];
    ASSERT_EQ(workbook_host::sheetOfHandle(kept, &firstBook, &s, err), 0) << err;
    ASSERT_EQ(workbook_host::sheetOfHandle(second, &secondBook, &s, err), 0) << err;
    ASSERT_EQ(workbook_host::workbookOfHandle(importState.workbook, &ofWorkbook, err), 0) << err;
    EXPECT_NE(firstBook, secondBook);
    EXPECT_EQ(ofWorkbook, secondBook);

    /* Closing one leaves the other as it was. */
    ScratchDir dir;
    ASSERT_EQ(
        ExcelHost_SaveWorkbook(importState.workbook, dir.path("second.xlsx").c_str(), SAVE_CLOSE, nullptr, err), 0)
        << err;
    // The sheet's handle was never released, but its workbook is closed, so using it reports an
    // error instead of reaching the workbook still open.
    EXPECT_EQ(ExcelRpt_SetCellValue(second, "A2", ExRConst_dataString, "x"), EXCEL_E_SERVER_GONE);
    EXPECT_EQ(cell(kept, "A1"), "first");
    EXPECT_EQ(stats().workbooksOpen, 1);
}

// One row of the shut-down table: the situation to set up, the scripted answer (1 yes, 0 no) and
// the counts expected afterwards.
struct ShutdownCase {
    const char *name;
    bool start;
    int faults;
    int answer;
    int dialogs; /* expected confirm dialogs */
    int quits;   /* expected quit requests */
    int running; /* instances still running */
};

TEST_F(Instance, ShutdownOutcomes)
{
    // Only an instance that is visible, or was when last seen, is asked about. A hidden one is
    // quit without a question, since the user has no window to close it by. Where the answer is No
    // the instance goes on running.
    const ShutdownCase cases[] = {
        {"never started", false, 0, 1, 0, 0, 0},
        {"visible, yes", true, 0, 1, 1, 1, 0},
        {"visible, no", true, 0, 0, 1, 0, 1},
        {"hidden", true, EXCEL_FAULT_HIDDEN, 1, 0, 1, 0},
        {"visibility unreadable, last seen visible", true, EXCEL_FAULT_VISIBILITY_READ, 0, 1, 0, 1},
    };
    for (const ShutdownCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the counters as well, so the expected numbers are those of one case and not a
        // running total.
        resetProgramState();
        if (c.start) {
            /* an import's start and end: only the application stays held */
            ASSERT_GE(StartExcel(&importState), 0);
            releaseHandles(&importState);
            // The last visibility seen, which shutdownExcel falls back on in the case where
            // reading it fails.
            excelVisible = 1;
        }
        // Set only after the start, so that the fault meets the shut-down and not StartExcel.
        ExcelHost_SetFaults(c.faults);
        UiScriptConfirmAnswer(c.answer);
        shutdownExcel(program);
        ExcelHostStats s = stats();
        EXPECT_EQ(UiConfirmCount(), c.dialogs);
        EXPECT_EQ(s.quitRequests, c.quits);
        EXPECT_EQ(s.applicationsRunning, c.running);
        // The program lets go of the application in every case, also when the user keeps it
        // running.
        EXPECT_EQ(excelApp, 0);
        EXPECT_EQ(s.handlesHeld, 0);
    }
}
