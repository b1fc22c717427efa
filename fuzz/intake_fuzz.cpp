/*
 * Fuzzes the header check together with the UTF-16 conversion: the input
 * becomes a result file (with the UTF-16 mark when the first byte is odd),
 * which is converted if need be and searched for its column header. The
 * result file must exist afterwards under its name and the directory must
 * hold nothing but it and its backup.
 */
#include "intake/intake.h"
#include "platform/files/files.h"
#include "platform/files/texts.h"
#include "state/state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>

static std::string scratch;
static ImportState is; /* the state the steps work on, as an import's would be */

static void clearScratch(void)
{
    DIR *d = opendir(scratch.c_str());
    while (dirent *e = d ? readdir(d) : nullptr)
        if (e->d_name[0] != '.' || (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")))
            unlink((scratch + "/" + e->d_name).c_str());
    if (d)
        closedir(d);
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (scratch.empty()) {
        char pattern[] = "/tmp/kovan-fuzz-XXXXXX";
        if (!mkdtemp(pattern))
            abort();
        scratch = pattern;
    }
    if (size == 0)
        return 0;
    clearScratch();
    std::string path = scratch + "/run.csv";
    FILE *f = fopen(path.c_str(), "wb");
    if (data[0] & 1)
        fwrite("\xFF\xFE", 1, 2, f);
    fwrite(data + 1, 1, size - 1, f);
    fclose(f);
    CopyText(is.path, PATH_SIZE, path.c_str(), -1);
    isFileUnicode(is.path, is.error);
    if (access(path.c_str(), F_OK) != 0)
        abort();
    if (readColumnHeader(&is) == 0) {
        if (is.file <= 0 || is.layout < 0 || is.layout > 3)
            abort();
        CVI_CloseFile(is.file);
        is.file = 0;
    } else if (is.file != 0) {
        abort();
    }
    int entries = 0;
    DIR *d = opendir(scratch.c_str());
    while (dirent *e = readdir(d))
        entries += strcmp(e->d_name, ".") && strcmp(e->d_name, "..");
    closedir(d);
    if (entries > 2)
        abort();
    return 0;
}
