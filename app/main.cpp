/*
 * Entry point of the windowed viewer. A write beyond the file-size limit
 * fails with its reason instead of killing the program (SIGXFSZ ignored),
 * and memory running out ends it with a message instead of an abort.
 */
#include "app/app.h"

#include <csignal>
#include <cstdio>
#include <new>

int main(int argc, char **argv)
{
    signal(SIGXFSZ, SIG_IGN);
    try {
        return appMain(argc, argv);
    } catch (const std::bad_alloc &) {
        fputs("ExcelKovanReport: out of memory\n", stderr);
        return 1;
    }
}
