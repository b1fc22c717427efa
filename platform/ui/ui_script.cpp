/*
 * The script as the programs have it: empty. Every dialog is answered by a
 * person and every event comes from the window; the script for tests, and
 * the seams that fill it, are in ui_script_testing.cpp.
 */
#include "platform/ui/ui_script.h"

int takeScriptedFileAnswer(const char *directory, int *result, std::string *path)
{
    (void)directory, (void)result, (void)path;
    return 0;
}

int takeScriptedConfirmAnswer(int *answer)
{
    (void)answer;
    return 0;
}

int takeScriptedEvent(int *control, int *event)
{
    (void)control, (void)event;
    return 0;
}

int scriptedEventWaiting(void)
{
    return 0;
}
