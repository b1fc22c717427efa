/*
 * What the display-free twin shares with its test seams
 * (ui_headless_testing.cpp) and nobody else. Private to platform/ui/.
 */
#ifndef KOVAN_PLATFORM_UI_HEADLESS_PRIVATE_H
#define KOVAN_PLATFORM_UI_HEADLESS_PRIVATE_H

#include <string>

/* Sets a toggle's value without an event. */
void setControlValue(int panel, int control, int value);

/* A text box's contents into *text. Returns its colour, 0xRRGGBB. */
int readControlText(int panel, int control, std::string *text);

/* Whether panel is a loaded panel (1) or not (0). */
int panelExists(int panel);

#endif
