/*
 * Raw DEFLATE (RFC 1951) and CRC-32, as the .xlsx package's parts need
 * them. One implementation per system: libdeflate on Linux
 * (deflate_libdeflate.cpp), zlib's raw deflate on Windows (deflate_zlib.cpp),
 * since libdeflate is not built for MinGW on Debian and zlib is; zlib's
 * level 1 costs more time for the same parts (see the README).
 */
#ifndef KOVAN_PLATFORM_DEFLATE_H
#define KOVAN_PLATFORM_DEFLATE_H

#include <stddef.h>
#include <stdint.h>

/* A compressor at one level; one thread's own, it keeps its tables between
   calls. */
typedef struct DeflateCompressor DeflateCompressor;

/* The fastest level, the writer's: its parts are written once and read by
   spreadsheet programs, which care nothing for the last percent. */
#define DEFLATE_FASTEST 1

/* A compressor at level (1 to 9). Returns it, or null when memory runs out. */
DeflateCompressor *deflateNew(int level);

/* Frees compressor; null is nothing. */
void deflateFree(DeflateCompressor *compressor);

/* The most bytes deflateRaw can give for size bytes of input. */
size_t deflateBound(DeflateCompressor *compressor, size_t size);

/* Compresses size bytes of data into out (room bytes) as one raw DEFLATE
   stream. Returns its length, or 0 when it did not fit (or memory ran out). */
size_t deflateRaw(DeflateCompressor *compressor, const void *data, size_t size, void *out, size_t room);

/* The CRC-32 (ISO 3309, as ZIP has it) of size bytes of data, continuing
   crc (0 to begin). */
uint32_t crc32Of(uint32_t crc, const void *data, size_t size);

#endif
