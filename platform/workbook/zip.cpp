/*
 * The ZIP container of the workbook (see zip.h). Only what an .xlsx needs:
 * DEFLATE or stored entries, no encryption, no ZIP64, every entry dated
 * 1980-01-01 00:00 so that the same parts give the same bytes. minizip
 * (Debian's libminizip) writes ZIP files too, but only through its own file
 * layer and with zlib, compressing while it writes; here the parts are
 * compressed on several threads before a single writer appends them, and the
 * few dozen lines of headers below are all that takes.
 */
#include "platform/workbook/zip.h"

#include "platform/files/error.h"
#include "platform/files/files.h"

#include "platform/deflate/deflate.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

using namespace workbook_host;

#define ZIP_LOCAL_SIGNATURE 0x04034b50u
#define ZIP_CENTRAL_SIGNATURE 0x02014b50u
#define ZIP_END_SIGNATURE 0x06054b50u
#define ZIP_VERSION 20 /* 2.0: DEFLATE */
#define ZIP_DEFLATE 8  /* compression methods */
#define ZIP_STORED 0
#define ZIP_DOS_DATE 0x21 /* 1980-01-01, the earliest the format holds */
#define ZIP_DOS_TIME 0
#define ZIP_LOCAL_HEADER 30 /* bytes before the name */
#define ZIP_CENTRAL_HEADER 46
#define ZIP_END_RECORD 22
#define ZIP_MAX_OFFSET 0xFFFFFFFFull /* offsets and sizes are 32 bits */

static void put16(std::string &out, unsigned value)
{
    out += (char)(value & 0xFF);
    out += (char)((value >> 8) & 0xFF);
}

static void put32(std::string &out, uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

int workbook_host::zipPack(DeflateCompressor *compressor, ZipBuffer *buffer, const std::string &name,
                           const std::string &content, ZipPart *part, char *err)
{
    try {
        part->name = name;
        part->size = content.size();
        part->crc = crc32Of(0, content.data(), content.size());
        size_t packed = 0;
        if (compressor) {
            size_t bound = deflateBound(compressor, content.size());
            if (buffer->size < bound) {
                buffer->bytes.reset(); /* the old one goes first: one of them at a time */
                buffer->size = 0;
                buffer->bytes = std::make_unique_for_overwrite<unsigned char[]>(bound);
                buffer->size = bound;
            }
            packed = deflateRaw(compressor, content.data(), content.size(), buffer->bytes.get(), bound);
        }
        part->deflated = packed > 0 && packed < content.size();
        if (part->deflated)
            part->data.assign(buffer->bytes.get(), buffer->bytes.get() + packed);
        else
            part->data.assign(content.begin(), content.end());
        return 0;
    } catch (const std::bad_alloc &) {
        return setError(err, "%s", "out of memory");
    }
}

/* The fields that the local header and the central directory share, from
   "version needed" to the name's length. */
static void putCommon(std::string &out, const ZipEntry &e)
{
    put16(out, ZIP_VERSION);
    put16(out, 0); /* flags: sizes are in the header, names are ASCII */
    put16(out, e.deflated ? ZIP_DEFLATE : ZIP_STORED);
    put16(out, ZIP_DOS_TIME);
    put16(out, ZIP_DOS_DATE);
    put32(out, e.crc);
    put32(out, e.storedSize);
    put32(out, e.size);
    put16(out, (unsigned)e.name.size());
}

#define TOO_LARGE "the workbook is larger than the .xlsx container holds (4 GiB)"

/* Writes what zip holds pending and empties it. */
static int flush(ZipFile *zip, char *err)
{
    if (writeAll(zip->fd, zip->pending.data(), zip->pending.size(), err) < 0) {
        zip->failure = ERROR_IO;
        return -1;
    }
    zip->pending.clear();
    return 0;
}

/* Writes bytes straight after what was flushed. */
static int writeThrough(ZipFile *zip, const void *bytes, size_t size, char *err)
{
    if (writeAll(zip->fd, bytes, size, err) < 0) {
        zip->failure = ERROR_IO;
        return -1;
    }
    return 0;
}

int workbook_host::zipWrite(ZipFile *zip, const ZipPart &part, char *err)
{
    if (zip->entries.size() >= ZIP_MAX_ENTRIES)
        return setError(err, "%s", "the workbook has more parts than the .xlsx container holds (65,535)");
    if (part.size > ZIP_MAX_OFFSET || part.data.size() > ZIP_MAX_OFFSET || zip->offset > ZIP_MAX_OFFSET)
        return setError(err, "%s", TOO_LARGE);
    try {
        ZipEntry e = {
            part.name,    part.crc, (uint32_t)part.data.size(), (uint32_t)part.size, (uint32_t)zip->offset,
            part.deflated};
        std::string header;
        put32(header, ZIP_LOCAL_SIGNATURE);
        putCommon(header, e);
        put16(header, 0); /* extra field */
        header += e.name;
        /* Everything allocated before anything changes: a part that fails
           for want of memory leaves the container as it was, to be
           appended again. */
        bool small = zip->pending.size() + header.size() + part.data.size() <= ZIP_WRITE_BYTES;
        if (zip->entries.size() == zip->entries.capacity())
            zip->entries.reserve(2 * zip->entries.size() + 16);
        size_t pending = zip->pending.size() + header.size() + (small ? part.data.size() : 0);
        if (pending > zip->pending.capacity())
            zip->pending.reserve(std::max(pending, 2 * zip->pending.capacity()));
        zip->entries.push_back(e);
        zip->offset += header.size() + part.data.size();
        /* Small parts wait to be written together; a large one goes out
           as it is rather than being copied. */
        zip->pending.insert(zip->pending.end(), header.begin(), header.end());
        if (small) {
            zip->pending.insert(zip->pending.end(), part.data.begin(), part.data.end());
            return 0;
        }
        if (flush(zip, err) < 0)
            return -1;
        return writeThrough(zip, part.data.data(), part.data.size(), err);
    } catch (const std::bad_alloc &) {
        zip->failure = ERROR_OUT_OF_MEMORY;
        return setError(err, "%s", "out of memory");
    }
}

int workbook_host::zipFinish(ZipFile *zip, char *err)
{
    std::string directory;
    for (const ZipEntry &e : zip->entries) {
        put32(directory, ZIP_CENTRAL_SIGNATURE);
        put16(directory, ZIP_VERSION); /* made by: MS-DOS attributes, version 2.0 */
        putCommon(directory, e);
        put16(directory, 0); /* extra field */
        put16(directory, 0); /* comment */
        put16(directory, 0); /* disk */
        put16(directory, 0); /* internal attributes */
        put32(directory, 0); /* external attributes */
        put32(directory, e.offset);
        directory += e.name;
    }
    if (zip->offset + directory.size() > ZIP_MAX_OFFSET)
        return setError(err, "%s", TOO_LARGE);
    uint32_t directorySize = (uint32_t)directory.size();
    put32(directory, ZIP_END_SIGNATURE);
    put16(directory, 0); /* this disk */
    put16(directory, 0); /* the directory's disk */
    put16(directory, (unsigned)zip->entries.size());
    put16(directory, (unsigned)zip->entries.size());
    put32(directory, directorySize);
    put32(directory, (uint32_t)zip->offset);
    put16(directory, 0); /* comment */
    if (flush(zip, err) < 0 || writeThrough(zip, directory.data(), directory.size(), err) < 0)
        return -1;
    zip->offset += directory.size();
    return 0;
}
