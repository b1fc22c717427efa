/*
 * The display-free twin's test seams (ui_testing.h): driving its panel and
 * reading it back. Only tests and benchmarks link this object.
 */
#include "platform/files/texts.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_headless_private.h"
#include "platform/ui/ui_script.h"
#include "platform/ui/ui_testing.h"

#include <string>

int UiFireEvent(int panel, int control, int event)
{
    return fireControlEvent(panel, control, event);
}

int UiSetToggle(int panel, int control, int value)
{
    setControlValue(panel, control, value);
    return 0;
}

int UiReadTextBox(int panel, int control, char *text, int size)
{
    std::string contents;
    int colour = readControlText(panel, control, &contents);
    CopyText(text, size, contents.c_str(), -1);
    return colour;
}

int UiDropFiles(int panel, const char *const *paths, int count)
{
    if (!panelExists(panel))
        return -1;
    for (int i = 0; i < count; i++)
        if (QueueDroppedFile(panel, paths[i]) < 0)
            return 0;
    return 1;
}
