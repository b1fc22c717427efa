/*
 * DEFLATE and CRC-32 from libdeflate, on Linux: the fastest of the
 * packaged ones at level 1, which is why the writer takes it.
 */
#include "platform/deflate/deflate.h"

#include <libdeflate.h>

DeflateCompressor *deflateNew(int level)
{
    return (DeflateCompressor *)libdeflate_alloc_compressor(level);
}

void deflateFree(DeflateCompressor *compressor)
{
    libdeflate_free_compressor((libdeflate_compressor *)compressor);
}

size_t deflateBound(DeflateCompressor *compressor, size_t size)
{
    return libdeflate_deflate_compress_bound((libdeflate_compressor *)compressor, size);
}

size_t deflateRaw(DeflateCompressor *compressor, const void *data, size_t size, void *out, size_t room)
{
    return libdeflate_deflate_compress((libdeflate_compressor *)compressor, data, size, out, room);
}

uint32_t crc32Of(uint32_t crc, const void *data, size_t size)
{
    return libdeflate_crc32(crc, data, size);
}
