/*
 * The version notice both programs print for --version, kept in one place so
 * that the window and kovan-report name the same version, copyright holder
 * and licence.
 */
#ifndef KOVAN_VERSION_H
#define KOVAN_VERSION_H

#include <stddef.h>

/* The package's name as the first line of --version shows it. */
#define PACKAGE_TITLE "Kovan G.168 Result Viewer"

/* Writes the --version text of program into text (size bytes, always
   terminated): "PROGRAM (Kovan G.168 Result Viewer) 1.0", then the copyright
   and licence lines, GNU style, each ending in a line feed. Returns the
   length of the whole text, as snprintf does; a larger one was cut. */
int versionText(const char *program, char *text, size_t size);

/* Room enough for the whole notice. */
#define VERSION_TEXT_SIZE 512

#endif
