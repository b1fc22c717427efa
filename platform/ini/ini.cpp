/*
 * The INI reader. Debian's SimpleIni was considered and not used: it ends a
 * section name at the first "]" and accepts any text after it, where the
 * parameter files need the name to run to the last "]" and such lines to be
 * ignored. The reader is a line loop over the files facility.
 */
#include "platform/ini/ini.h"
#include "platform/files/files.h"
#include "platform/files/texts.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#define INI_LINE_SIZE 4096                  /* longer lines are cut */
#define INI_MAX_FILE_SIZE ((size_t)1 << 20) /* bytes; a parameter file is a few KiB */
#define UTF8_MARK "\xEF\xBB\xBF"            /* byte-order mark that some editors put first */

struct IniTextData {
    /* folded "section\nkey" -> value */
    std::unordered_map<std::string, std::string> items;
    std::unordered_set<std::string> sections; /* folded names, also of sections without items */
};

static std::string fold(std::string text)
{
    for (char &c : text)
        c = FoldAscii(c);
    return text;
}

static std::string trim(const std::string &text)
{
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

IniText Ini_New(int automaticSorting)
{
    (void)automaticSorting;
    return new (std::nothrow) IniTextData;
}

/* One line of the file: a section header, an item, or nothing. */
static void readIniLine(IniText ini, const std::string &line, std::string &section, bool &inSection)
{
    std::string text = trim(line);
    if (text.empty() || text[0] == ';')
        return;
    if (text[0] == '[') {
        size_t close = text.rfind(']');
        if (close == std::string::npos || close != text.size() - 1)
            return;
        section = fold(trim(text.substr(1, close - 1)));
        ini->sections.insert(section);
        inSection = true;
        return;
    }
    size_t equals = text.find('=');
    if (equals == std::string::npos || !inSection)
        return;
    std::string key = trim(text.substr(0, equals));
    std::string value = trim(text.substr(equals + 1));
    if (key.empty() || value.empty())
        return;
    ini->items.emplace(section + "\n" + fold(key), value);
}

int Ini_ReadFromFile(IniText ini, const char *path)
{
    if (!ini)
        return INI_BAD_HANDLE;
    /* A FIFO, a device or a runaway file is no INI file: treated as missing
       rather than read, since reading it could wait or run on for ever. */
    int handle = OpenRegularFile(path, INI_MAX_FILE_SIZE);
    if (handle == 0)
        return INI_FILE_NOT_FOUND;
    if (handle < 0)
        return INI_READ_ERROR;
    /* Read whole, at most as much as it was allowed to hold when opened. */
    std::string text;
    char chunk[INI_LINE_SIZE];
    int n = 0;
    while (text.size() < INI_MAX_FILE_SIZE &&
           (n = CVI_ReadFile(handle, chunk, (int)std::min(sizeof chunk, INI_MAX_FILE_SIZE - text.size()))) > 0)
        text.append(chunk, (size_t)n);
    int code = errno;
    CVI_CloseFile(handle);
    if (n < 0) {
        errno = code; /* for GetFmtIOError */
        return INI_READ_ERROR;
    }
    std::string section;
    bool inSection = false;
    size_t start = text.compare(0, 3, UTF8_MARK) == 0 ? 3 : 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        /* A CR before the LF ends the line too; a longer line is cut. */
        size_t length = end - start;
        if (length > 0 && text[end - 1] == '\r')
            length--;
        readIniLine(ini, text.substr(start, length < INI_LINE_SIZE - 1 ? length : INI_LINE_SIZE - 1), section,
                    inSection);
        start = end + 1;
    }
    return 0;
}

static const std::string *findItem(IniText ini, const char *section, const char *key)
{
    if (!ini)
        return nullptr;
    auto it = ini->items.find(fold(trim(section)) + "\n" + fold(trim(key)));
    return it == ini->items.end() ? nullptr : &it->second;
}

int Ini_SectionExists(IniText ini, const char *section)
{
    return ini && ini->sections.count(fold(trim(section))) > 0;
}

int Ini_GetInt(IniText ini, const char *section, const char *key, int *value)
{
    const std::string *text = findItem(ini, section, key);
    if (!text)
        return 0;
    const char *first = text->data();
    const char *last = first + text->size();
    if (first < last && *first == '+')
        first++;
    int number;
    auto [end, ec] = std::from_chars(first, last, number);
    if (ec != std::errc() || end != last)
        return INI_NOT_A_NUMBER;
    *value = number;
    return 1;
}

int Ini_GetDouble(IniText ini, const char *section, const char *key, double *value)
{
    const std::string *text = findItem(ini, section, key);
    if (!text)
        return 0;
    double number;
    int used = ScanNumber(text->data(), (int)text->size(), &number);
    if (used == 0 || used != (int)text->size() || !std::isfinite(number))
        return INI_NOT_A_NUMBER;
    *value = number;
    return 1;
}

void Ini_Dispose(IniText ini)
{
    delete ini;
}
