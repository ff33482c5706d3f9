#pragma once

#include <cstdint>

// Calls unit(bytes, length) for each NAL unit of `data` prefixed by a
// big-endian length of `lengthSize` bytes, until one runs past the data or
// unit returns false.
template <typename Unit>
void forEachLengthPrefixedUnit(const uint8_t* data, int size, int lengthSize, Unit&& unit)
{
    int pos = 0;
    while (size - pos >= lengthSize) {
        uint32_t length = 0;
        for (int i = 0; i < lengthSize; ++i)
            length = length << 8 | data[pos + i];
        pos += lengthSize;
        if (length > uint32_t(size - pos))
            return;
        if (!unit(data + pos, int(length)))
            return;
        pos += int(length);
    }
}
