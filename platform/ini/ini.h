/*
 * INI files: stands in for the instrument run-time's INI library. On Linux
 * it is a small reader of our own (ini.cpp) over the files facility.
 *
 * Grammar: a line whose first non-blank is "[" opens a section named by the
 * text up to the line's last "]" (blanks trimmed); a line with no "]" or with
 * anything but blanks after it is ignored. "key = value" lines (split at the
 * first "=", both trimmed, neither empty) are items of the current section.
 * A line whose first non-blank is ";" is a comment; anywhere else ";" is
 * text. Names compare without letter case. The first of duplicate keys wins.
 * A UTF-8 byte-order mark before the first line is skipped.
 */
#ifndef KOVAN_PLATFORM_INI_H
#define KOVAN_PLATFORM_INI_H

typedef struct IniTextData *IniText;

#define INI_FILE_NOT_FOUND (-1) /* Ini_ReadFromFile: no such file */
#define INI_READ_ERROR (-2)     /* Ini_ReadFromFile: cannot be read */
#define INI_NOT_A_NUMBER (-3)   /* Ini_GetInt, Ini_GetDouble */
#define INI_BAD_HANDLE (-4)

/* A new, empty INI text; sorting is not supported and ignored.
   Returns the handle, or null when out of memory. */
IniText Ini_New(int automaticSorting);

/* Reads the file at path into ini, after what it holds. Returns 0, or
   INI_FILE_NOT_FOUND (also for anything but a regular file, and for a file
   above 1 MiB) or INI_READ_ERROR. */
int Ini_ReadFromFile(IniText ini, const char *path);

/* Whether the text holds a section of that name, with items or without.
   Returns 1 or 0. */
int Ini_SectionExists(IniText ini, const char *section);

/* An item as a whole number into *value. Returns 1, 0 when the section or
   key does not exist, INI_NOT_A_NUMBER when the value is not a whole number. */
int Ini_GetInt(IniText ini, const char *section, const char *key, int *value);

/* An item as a decimal number into *value; likewise. */
int Ini_GetDouble(IniText ini, const char *section, const char *key, double *value);

/* Frees the INI text. */
void Ini_Dispose(IniText ini);

#endif
