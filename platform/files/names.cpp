/*
 * The names the files facility makes alike on every system: the hidden
 * temporary names of the atomic saves (save_file_posix.cpp and
 * save_file_win.cpp both write into one and remove what killed saves left
 * under one), and the std::string form of AbsolutePath, whose rule is the
 * system's own (files_posix.cpp, files_win.cpp).
 */
#include "platform/files/files.h"
#include "platform/files/files_private.h"

#include <climits>
#include <cstring>
#include <random>
#include <string>

#define TEMP_PATTERN ".kovanXXXXXX" /* short temporary names, whatever the target's length */
#define TEMP_RANDOM 6               /* the X's at its end */

void pickTempName(std::string *name)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    /* Seeded afresh for each name: a name is picked once per save, and no
       generator is kept between saves. */
    std::mt19937 random{std::random_device{}()};
    *name = TEMP_PATTERN;
    for (char &c : *name)
        if (c == 'X')
            c = letters[random() % (sizeof letters - 1)];
}

bool isTempName(const char *name)
{
    size_t prefix = strlen(TEMP_PATTERN) - TEMP_RANDOM;
    if (strlen(name) != strlen(TEMP_PATTERN) || strncmp(name, TEMP_PATTERN, prefix) != 0)
        return false;
    for (const char *c = name + prefix; *c; c++)
        if (!((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9')))
            return false;
    return true;
}

std::string absoluteName(const char *path)
{
    char absolute[PATH_MAX];
    return AbsolutePath(path, absolute, sizeof absolute) == 0 ? absolute : path;
}
