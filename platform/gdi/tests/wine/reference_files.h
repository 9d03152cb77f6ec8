/* File helpers of the reference programs that play metafiles: a
   little-endian 32-bit value out, and a whole file in (null when it cannot be
   read). */
#ifndef KFF_REFERENCE_FILES_H
#define KFF_REFERENCE_FILES_H

#include <stdio.h>
#include <stdlib.h>

static void put32(FILE* f, unsigned v) {
    unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16), (unsigned char)(v >> 24)};
    fwrite(b, 1, 4, f);
}

static unsigned char* read_all(const char* path, long* size) {
    FILE* f = fopen(path, "rb");
    unsigned char* bytes;
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    *size = ftell(f);
    fseek(f, 0, SEEK_SET);
    bytes = (unsigned char*)malloc((size_t)*size + 1);
    if (!bytes || fread(bytes, 1, (size_t)*size, f) != (size_t)*size) {
        fclose(f);
        free(bytes);
        return NULL;
    }
    fclose(f);
    return bytes;
}

#endif
