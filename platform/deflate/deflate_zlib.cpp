/*
 * DEFLATE and CRC-32 from zlib, on Windows: a raw stream (windowBits -15,
 * no zlib header or trailer, as ZIP stores it). zlib counts in uInt and
 * uLong, 32 bits on Windows, so the input goes in slices that fit. The
 * stream is reset, not made anew, for each part: deflateInit's allocations
 * are the costly part of a small one.
 */
#include "platform/deflate/deflate.h"

#include <new>
#include <zlib.h>

#define SLICE 0x40000000u /* bytes handed to zlib at a time: fits uInt */

struct DeflateCompressor {
    z_stream stream;
};

DeflateCompressor *deflateNew(int level)
{
    DeflateCompressor *compressor = new (std::nothrow) DeflateCompressor();
    if (!compressor)
        return nullptr;
    if (deflateInit2(&compressor->stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        delete compressor;
        return nullptr;
    }
    return compressor;
}

void deflateFree(DeflateCompressor *compressor)
{
    if (!compressor)
        return;
    deflateEnd(&compressor->stream);
    delete compressor;
}

size_t deflateBound(DeflateCompressor *compressor, size_t size)
{
    (void)compressor;
    /* zlib's bound for stored blocks, for any size: 5 bytes per 16 KiB
       block and a few more, which deflateBound's uLong cannot count. */
    return size + size / 16383 * 5 + 64;
}

size_t deflateRaw(DeflateCompressor *compressor, const void *data, size_t size, void *out, size_t room)
{
    z_stream *z = &compressor->stream;
    if (deflateReset(z) != Z_OK)
        return 0;
    const unsigned char *in = (const unsigned char *)data;
    unsigned char *to = (unsigned char *)out;
    size_t inLeft = size, outLeft = room;
    for (;;) {
        z->next_in = (Bytef *)in;
        z->avail_in = (uInt)(inLeft < SLICE ? inLeft : SLICE);
        z->next_out = to;
        z->avail_out = (uInt)(outLeft < SLICE ? outLeft : SLICE);
        uInt inGiven = z->avail_in, outGiven = z->avail_out;
        int rc = deflate(z, inLeft <= SLICE ? Z_FINISH : Z_NO_FLUSH);
        in += inGiven - z->avail_in;
        inLeft -= inGiven - z->avail_in;
        to += outGiven - z->avail_out;
        outLeft -= outGiven - z->avail_out;
        if (rc == Z_STREAM_END)
            return room - outLeft;
        if ((rc != Z_OK && rc != Z_BUF_ERROR) || outLeft == 0)
            return 0;
    }
}

uint32_t crc32Of(uint32_t crc, const void *data, size_t size)
{
    const unsigned char *p = (const unsigned char *)data;
    uLong value = crc;
    while (size > 0) {
        uInt n = (uInt)(size < SLICE ? size : SLICE);
        value = crc32(value, p, n);
        p += n;
        size -= n;
    }
    return (uint32_t)value;
}
