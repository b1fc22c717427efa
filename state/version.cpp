/*
 * The --version notice. Its first line is the one help2man and scripts read:
 * the version proper is the text after its last blank.
 */
#include "state/version.h"

#include <stdio.h>

#ifndef KOVAN_VERSION
#error "KOVAN_VERSION must come from the build (the version of CMake's project())"
#endif

int versionText(const char *program, char *text, size_t size)
{
    return snprintf(text, size,
                    "%s (" PACKAGE_TITLE ") " KOVAN_VERSION "\n"
                    "Copyright (C) 2026 Kovan.\n"
                    "License: proprietary; all rights reserved.\n"
                    "See /usr/share/doc/kovan-result-viewer/copyright for the terms.\n",
                    program);
}
