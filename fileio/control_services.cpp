// Single PAT entries and the second control pair: looked up, changed and written back through the
// PAT page pair and the control-pair transfers the repair uses.
#include "fileio/control_services.h"

#include "fileio/format_class.h"
#include "fileio/geometry.h"
#include "fileio/page_pairs.h"
#include "fileio/records.h"

namespace fileio {

PagePair secondControlPagePair;

namespace {

// Locates the PAT entry of a logical page: its pair number and its byte offset in a copy.
bool LocateEntry(uint32_t logicalPage, uint32_t* pair, uint32_t* entryOffset) {
    int32_t entries = EntriesPerPatPage();
    if (entries <= 0) {
        return false;
    }
    uint32_t index = (logicalPage - 1) % uint32_t(entries);
    *pair = (logicalPage - 1) / uint32_t(entries) + 1;
    *entryOffset = Format().patHeaderSize + Format().patEntryWidth * index;
    return true;
}

}  // namespace

int LookupPatEntry(uint32_t logicalPage, uint32_t* physicalPage, uint16_t* flags,
                   uint16_t* compressedSize) {
    *compressedSize = 1;
    if (!Era().hasPat) {
        *physicalPage = logicalPage;
        return 1;
    }
    uint32_t pair, entryOffset;
    if (!LocateEntry(logicalPage, &pair, &entryOffset) || !LoadPatPair(pair)) {
        *physicalPage = 0;
        *flags = 0;
        return 0;
    }
    const uint8_t* entry = patPagePair.image[patPagePair.active] + entryOffset;
    const PatEntryFields fields = ReadPatEntry(Format(), entry);
    *physicalPage = fields.physicalPage;
    *flags = fields.flags;
    if (fileFormat.pageCompression) {
        *compressedSize = fields.compressedSize;
    }
    return 1;
}

int UpdatePatEntry(uint32_t logicalPage, uint32_t physicalPage, uint16_t flags) {
    uint32_t pair, entryOffset;
    if (!Era().hasPat || !LocateEntry(logicalPage, &pair, &entryOffset) || !LoadPatPair(pair)) {
        return 0;
    }
    uint8_t* entry = patPagePair.image[patPagePair.active] + entryOffset;
    if (!WritePatEntry(Format(), entry, physicalPage, flags)) {
        return 0;
    }
    return WritePatPair(pair);
}

int LoadSecondControlPair() {
    if (!Format().secondControlPair) {
        return 0;
    }
    return ReadControlPair(secondControlPagePair, 2 * LargeOffset(fileFormat.fcrPageSize));
}

int WriteSecondControlPair() {
    if (!Format().secondControlPair) {
        return 0;
    }
    return WriteControlPair(secondControlPagePair, 2 * LargeOffset(fileFormat.fcrPageSize));
}

}  // namespace fileio
