/*
 * What the files facility's system-independent parts (descriptors.cpp: the
 * handles over descriptors, their reads, writes and lines; names.cpp: the
 * saves' temporary names) and its two systems' parts share. The systems give the four descriptor calls; the
 * shared part gives the rest. Only platform/files/ includes this.
 */
#ifndef KOVAN_PLATFORM_FILES_PRIVATE_H
#define KOVAN_PLATFORM_FILES_PRIVATE_H

#include <cstddef>
#include <string>

/* Fails with errno set to code. Returns -1. */
int failWith(int code);

/* Fails with the system's text of errno in err, unless err is null
   (error.cpp). Returns -1. */
int failSystem(char *err);

/* The bytes from the file's start that fd may read (-1: no limit), kept for
   the descriptors OpenRegularFile opens. May throw std::bad_alloc. */
void setReadLimit(int fd, long long limit);

/* One read of at most count bytes, retried when interrupted. Returns the
   bytes read, 0 at the end, or -1 with errno. (Per system.) */
long long systemRead(int fd, void *buffer, size_t count);

/* One write of at most count bytes, retried when interrupted. Returns the
   bytes written or -1 with errno. (Per system.) */
long long systemWrite(int fd, const void *buffer, size_t count);

/* lseek in 64 bits: returns the new position or -1 with errno. (Per system.) */
long long systemSeek(int fd, long long offset, int whence);

/* close(2). Returns 0 or -1 with errno. (Per system.) */
int systemClose(int fd);

/* A fresh name of the atomic saves' hidden temporary form, ".kovan" and six
   random letters or digits, into name (names.cpp). */
void pickTempName(std::string *name);

/* Whether name (a file name, no directory) has that form. */
bool isTempName(const char *name);

#endif
