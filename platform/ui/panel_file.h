/*
 * Reader of the panel resource file (a Qt Designer form) for the run-times
 * that have no Qt to load it, the display-free one and the Win32 one: the tree of widgets, layouts and spacers with
 * their properties, as the form nests them. Only what a form of this program
 * holds is read: elements, their class and name attributes, and properties
 * whose value is a string, number, bool, enum, set or rect; text and
 * character references are decoded. Private to platform/ui/.
 */
#ifndef KOVAN_PLATFORM_UI_PANEL_FILE_H
#define KOVAN_PLATFORM_UI_PANEL_FILE_H

#include <map>
#include <string>
#include <vector>

typedef struct PanelNode {
    std::string kind;      /* "widget", "layout" or "spacer" */
    std::string className; /* "QPushButton", "QHBoxLayout"; empty for a spacer */
    std::string name;      /* the object name */
    std::map<std::string, std::string>
        properties;                  /* name to value: "1", "true", "Qt::Horizontal", rect "x y w h" */
    std::vector<PanelNode> children; /* the widgets, layouts and spacers inside, in order */
} PanelNode;

/* Reads the form text into *top, its outermost widget. Returns 0, or -1
   with the reason in error when the text is not well-formed XML or holds
   no widget. */
int readPanelText(const std::string &text, PanelNode *top, std::string *error);

/* The value of property name, or fallback when the node has none. */
const std::string &panelProperty(const PanelNode &node, const char *name, const std::string &fallback);

/* The number a property holds, or fallback when it has none or holds no number. */
int panelNumber(const PanelNode &node, const char *name, int fallback);

#endif
