/*
 * What the Windows implementations of the platform rooms share: the one
 * conversion between the program's UTF-8 and the UTF-16 of the wide Win32
 * calls, and the one translation of a Win32 error into the errno value the
 * rooms report by. Only *_win.cpp files include this.
 */
#ifndef KOVAN_PLATFORM_FILES_WIN_PRIVATE_H
#define KOVAN_PLATFORM_FILES_WIN_PRIVATE_H

#include <windows.h>

#include <string>

/* utf8 as UTF-16 into *wide. Returns 0, or -1 with errno EILSEQ when it is
   no well-formed UTF-8 (no Windows name can hold it). */
int wideOf(const char *utf8, std::wstring *wide);

/* A path for the wide calls: wideOf, with '/' as Windows takes it. Returns
   0 or -1 as wideOf. */
int widePath(const char *path, std::wstring *wide);

/* wide (UTF-16) as UTF-8; an unpaired surrogate becomes U+FFFD. */
std::string utf8Of(const wchar_t *wide, int length = -1);

/* A path from the wide calls as the program writes it: UTF-8 with '/'. */
std::string programPath(const wchar_t *wide, int length = -1);

/* The errno value closest to a Win32 error code. */
int errnoOf(DWORD error);

/* Sets errno from GetLastError() and returns -1. */
int failWin32(void);

#endif
