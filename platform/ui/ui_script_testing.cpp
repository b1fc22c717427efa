/*
 * The script for tests: the scripted answers and events of ui_script.h, and
 * the UiScript* seams of ui_testing.h that fill them. Only tests and
 * benchmarks link this object; the programs link ui_script.cpp, where no
 * answer ever waits.
 */
#include "platform/ui/ui_script.h"
#include "platform/ui/ui_testing.h"

#include <deque>
#include <utility>

static std::deque<std::pair<int, std::string>> fileAnswers; /* result, path */
static std::deque<int> confirmAnswers;
static std::deque<std::pair<int, int>> scriptedEvents; /* control, event */
static int confirmCount;
static int fileDialogCount;
static std::string lastDialogDirectory;

int takeScriptedFileAnswer(const char *directory, int *result, std::string *path)
{
    fileDialogCount++;
    lastDialogDirectory = directory;
    if (fileAnswers.empty())
        return 0;
    *result = fileAnswers.front().first;
    *path = fileAnswers.front().second;
    fileAnswers.pop_front();
    return 1;
}

int takeScriptedConfirmAnswer(int *answer)
{
    confirmCount++;
    if (confirmAnswers.empty())
        return 0;
    *answer = confirmAnswers.front();
    confirmAnswers.pop_front();
    return 1;
}

int takeScriptedEvent(int *control, int *event)
{
    if (scriptedEvents.empty())
        return 0;
    *control = scriptedEvents.front().first;
    *event = scriptedEvents.front().second;
    scriptedEvents.pop_front();
    return 1;
}

int scriptedEventWaiting(void)
{
    return !scriptedEvents.empty();
}

void UiScriptFileAnswer(int result, const char *path)
{
    fileAnswers.push_back({result, path});
}

void UiScriptConfirmAnswer(int answer)
{
    confirmAnswers.push_back(answer);
}

void UiScriptEvent(int control, int event)
{
    scriptedEvents.push_back({control, event});
}

int UiConfirmCount(void)
{
    return confirmCount;
}

int UiFileDialogCount(void)
{
    return fileDialogCount;
}

const char *UiLastFileDialogDirectory(void)
{
    return lastDialogDirectory.c_str();
}

void UiResetScript(void)
{
    fileAnswers.clear();
    confirmAnswers.clear();
    scriptedEvents.clear();
    forgetQueuedFiles();
    confirmCount = 0;
    fileDialogCount = 0;
    lastDialogDirectory.clear();
}
