/*
 * The ZIP container of an .xlsx file, written front to back into an open
 * file: each part is compressed in memory first (zipPack, on any thread),
 * then written whole with its real sizes in the local header (zipWrite, in
 * part order), and the central directory ends the file (zipFinish). No
 * ZIP64: a container beyond 65,535 parts or 4 GiB is refused with a reason.
 * DEFLATE and CRC-32 come from platform/deflate. Every write is checked.
 */
#ifndef KOVAN_PLATFORM_ZIP_H
#define KOVAN_PLATFORM_ZIP_H

#include "platform/files/error.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct DeflateCompressor;

namespace workbook_host {

#define ZIP_MAX_ENTRIES 65535     /* entries the container counts in 16 bits */
#define ZIP_WRITE_BYTES (1 << 20) /* gathered before a write call */

/* One part, compressed and ready to be written. */
struct ZipPart {
    std::string name;
    std::vector<unsigned char> data; /* as stored: deflated, or as it is when that is no smaller */
    uint32_t crc = 0;                /* CRC-32 of the uncompressed content */
    uint64_t size = 0;               /* uncompressed bytes */
    bool deflated = false;
};

/* Where the container is going and what it holds so far. */
struct ZipEntry {
    std::string name;
    uint32_t crc;
    uint32_t storedSize, size, offset;
    bool deflated;
};
struct ZipFile {
    int fd = -1;
    uint64_t offset = 0; /* bytes appended so far, pending ones included */
    std::vector<ZipEntry> entries;
    std::vector<unsigned char> pending; /* appended, not yet written: a few small parts per write call */
    ErrorKind failure = ERROR_OTHER;    /* the kind of the last failure of zipWrite or zipFinish */
};

/* What a thread compresses into, kept from part to part to spare the
   allocations. It is as large as the bound of the largest part, but left
   unfilled: DEFLATE writes the few KB it gives, and the pages beyond them
   never take memory. */
struct ZipBuffer {
    std::unique_ptr<unsigned char[]> bytes;
    size_t size = 0;
};

/* Compresses content as the part `name` into *part with compressor and
   buffer, both the calling thread's own (the compressors are not
   shared). With a null compressor the content is stored as it is. Returns
   0, or -1 with "out of memory" in err (ERROR_TEXT_SIZE bytes); *part is
   then unspecified. */
int zipPack(DeflateCompressor *compressor, ZipBuffer *buffer, const std::string &name, const std::string &content,
            ZipPart *part, char *err);

/* Appends part to the container with its local header. Parts are gathered
   into writes of about ZIP_WRITE_BYTES, retrying interrupted and short
   writes; zipFinish writes the rest. Returns 0, or -1 with the system's
   reason (or the container's limit, or "out of memory") in err and its
   kind in zip->failure; what was written stays. Out of memory, the container is as it was before the
   call, and the part can be appended again. */
int zipWrite(ZipFile *zip, const ZipPart &part, char *err);

/* Writes the central directory and its end record after the parts, making
   the container complete. Returns 0, or -1 with the reason in err. */
int zipFinish(ZipFile *zip, char *err);

} // namespace workbook_host

#endif
