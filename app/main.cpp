/*
 * Entry point of the windowed viewer. The process is made safe to report
 * from first (a write beyond the file-size limit fails with its reason
 * instead of killing the program), and memory running out ends it with a
 * message instead of an abort.
 */
#include "app/app.h"
#include "platform/process/process.h"

#include <cstdio>
#include <new>

int main(int argc, char **argv)
{
    processStartup();
    try {
        return appMain(argc, argv);
    } catch (const std::bad_alloc &) {
        fputs("ExcelKovanReport: out of memory\n", stderr);
        return 1;
    }
}
