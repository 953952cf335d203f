// Page geometry: PAT entries per page, PAT pair stride and position, physical page positions,
// and the 4096-byte shift of 6.x files.
#include "fileio/geometry.h"

#include <cstdio>

#include "fileio/format_class.h"
#include "fileio/positioned_io.h"

namespace fileio {

namespace {

// Compressed files keep each page in physicalPageSize bytes on disk, so every placement counted in
// on-disk pages goes through this rather than through pageSize.
uint32_t OnDiskPageSize() {
    return fileFormat.pageCompression ? fileFormat.physicalPageSize : fileFormat.pageSize;
}

}  // namespace

int32_t EntriesPerPatPage() {
    const FormatClass& format = Format();
    if (format.entriesPerPat.entries == nullptr) {
        // As many entries as fill the page after its header.
        const int32_t width = int32_t(format.patEntryWidth);
        // Each term is divided on its own: with F 4096, a width of 6 and a 16-byte header, 682 - 2
        // gives 680 entries.
        return int32_t(fileFormat.fcrPageSize) / width - int32_t(format.patHeaderSize) / width;
    }
    // An unlisted page size gets 0 here, which page_pairs treats as PAT geometry it cannot place.
    return LookUp(format.entriesPerPat, fileFormat.pageSize);
}

int32_t PatPairStride() {
    const FormatClass& format = Format();
    // A computed stride is in bytes: E pages of pageSize plus the two F-byte copies, for example
    // 680 * 4096 + 2 * 4096 = 2,793,472.
    if (format.stridePages.entries == nullptr) {
        // The pair itself and the pages it maps.
        return EntriesPerPatPage() * int32_t(fileFormat.pageSize) +
               2 * int32_t(fileFormat.fcrPageSize);
    }
    // Listed strides count on-disk pages, so a compressed file steps by its physical page size.
    return LookUp(format.stridePages, fileFormat.pageSize) * int32_t(OnDiskPageSize());
}

// Pair 1 follows the FCR pair, and the second control pair where the class has one; pair n lies n
// - 1 strides further on. With F 4096, no second pair and stride S, pair 3 starts at 8192 + 2S.
LargeOffset UntracedPatPairOffset(uint32_t pair) {
    if (pair == 0) {
        return 0;
    }
    const int64_t fcrPageSize = fileFormat.fcrPageSize;
    LargeOffset offset = 2 * fcrPageSize;
    if (Format().secondControlPair) {
        offset += 2 * fcrPageSize;
    }
    if (Era().patPairsShiftFrom31 && pair >= 31) {
        offset += LargeOffsetShift;
    }
    // Widened to 64 bits so that the stride times the pair number does not wrap.
    return offset + int64_t(PatPairStride()) * int64_t(pair - 1);
}

void PatPairOffset(uint32_t pair, LargeOffset* offset) {
    if (TraceEnabled) {
        fprintf(stderr, "(1)Seeking PAT Pair %lu at ", (unsigned long)pair);
    }
    *offset = UntracedPatPairOffset(pair);
    if (TraceEnabled) {
        fprintf(stderr, "Large Offset %.8x:%.8x\n", HighHalf(*offset), LowHalf(*offset));
    }
}

// With tracing on, this prints its own line, then PatPairOffset's "(1)" line and offset, then the
// offset again. The out-of-range warning appears only when tracing, and the result is
// SeekLogical's either way.
int SeekPatPair(uint32_t pair, uint16_t* extent) {
    if (TraceEnabled) {
        fprintf(stderr, "(2)Seeking PAT Pair %lu at ", (unsigned long)pair);
    }
    LargeOffset offset;
    PatPairOffset(pair, &offset);
    if (TraceEnabled) {
        fprintf(stderr, "Large Offset %.8x:%.8x\n", HighHalf(offset), LowHalf(offset));
    }
    int result = SeekLogical(offset, extent);
    if (TraceEnabled && *extent >= fileSet.extentCount) {
        fprintf(stderr, "Calculated location outside valid file values!\n");
    }
    return result;
}

// The product is taken in 64 bits and shifted once at the threshold: page 10 of 1024 bytes with a
// threshold of 8192 lies at 10240 + 4096 = 14336.
void PhysicalPageOffset(uint32_t page, LargeOffset* offset) {
    uint64_t position = uint64_t(page) * OnDiskPageSize();
    if (Era().physicalPagesShift && position >= fileFormat.largeOffsetThreshold) {
        position += LargeOffsetShift;
    }
    *offset = LargeOffset(position);
}

int PageToExtentOffset(uint32_t page, int32_t* extent, uint32_t* offset) {
    *extent = 0;
    // Flat eras put every page in extent 0 at page * pageSize, computed in 32 bits, with the gap
    // added at the threshold when the era's threshold flag is set.
    if (Era().flatPageRange) {
        *offset = page * uint32_t(fileFormat.pageSize);
        if (Era().setsLargeOffsetThreshold && *offset >= fileFormat.largeOffsetThreshold) {
            *offset += LargeOffsetShift;
        }
        return 1;
    }
    // Division comes first, so a page counts whole sectors. With 8 sectors a page, page 100 starts
    // at sector 800; extents of 500 and 1000 sectors leave 300, which gives extent 1 at 300
    // sectors.
    uint32_t sectors = OnDiskPageSize() / SectorSize * page;
    uint16_t e = 0;
    // A page beyond the last extent ends the walk at extentCount.
    while (e < fileSet.extentCount && sectors >= fileSet.extentSizes[e] / SectorSize) {
        sectors -= uint32_t(fileSet.extentSizes[e] / SectorSize);
        ++e;
    }
    *extent = e;
    *offset = sectors * SectorSize;
    if (TraceEnabled) {
        printf("Calculated Extent %d, Offset %.8X\n", int(*extent), *offset);
    }
    // Success is reported even when the walk ran past the last extent; callers see that case as
    // *extent equal to extentCount.
    return 1;
}

namespace {

// Pages are reckoned in sectors; a page size below one sector has no such reckoning.
uint32_t SectorsPerPage() {
    return OnDiskPageSize() / SectorSize;
}

// Pre-7 files are one flat range; a page size of 0 has no pages to name.
int PreSevenPage(uint32_t offset, uint32_t* page) {
    // Undoes the flat mapping of PageToExtentOffset: the gap is removed before dividing by
    // pageSize.
    if (fileFormat.pageSize == 0) {
        return 0;
    }
    if (Era().setsLargeOffsetThreshold && offset >= fileFormat.largeOffsetThreshold) {
        offset -= LargeOffsetShift;
    }
    *page = offset / fileFormat.pageSize;
    return 1;
}

// Clamped so that the extent sums never read past extentSizes.
uint32_t ExtentsBefore(uint32_t extent) {
    return extent < fileSet.extentCount ? extent : fileSet.extentCount;
}

}  // namespace

// Reverses the sector walk: the sectors of every earlier extent plus the offset's own, divided by
// sectors per page. Extent 1 at 300 sectors gives (500 + 300) / 8 = page 100. Flat eras use only
// the offset's low half.
int ExtentOffsetToPage(uint32_t extent, LargeOffset offset, uint32_t* page) {
    *page = 0;
    if (Era().flatPageRange) {
        return PreSevenPage(LowHalf(offset), page);
    }
    if (SectorsPerPage() == 0) {
        return 0;
    }
    uint64_t sectors = uint64_t(offset) / SectorSize;
    for (uint32_t i = 0; i < ExtentsBefore(extent); ++i) {
        sectors += uint64_t(fileSet.extentSizes[i]) / SectorSize;
    }
    *page = uint32_t(sectors / SectorsPerPage());
    return 1;
}

// The same reckoning with a 32-bit offset and a 32-bit sector sum.
int ExtentOffsetToPage32(uint32_t extent, uint32_t offset, uint32_t* page) {
    *page = 0;
    if (Era().flatPageRange) {
        return PreSevenPage(offset, page);
    }
    if (SectorsPerPage() == 0) {
        return 0;
    }
    uint32_t sectors = offset / SectorSize;
    for (uint32_t i = 0; i < ExtentsBefore(extent); ++i) {
        sectors += uint32_t(fileSet.extentSizes[i] / SectorSize);
    }
    *page = sectors / SectorsPerPage();
    return 1;
}

}  // namespace fileio
