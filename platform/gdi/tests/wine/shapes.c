/* Reference paths and regions: every case of gdi_shapes.h, written to
   DIR/shapes.txt as lines of "name flags count" and the numbers. */
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "gdi_shapes.h"

static FILE* out;

static void report(const char* name, int flags, int count, const long* values) {
    int i;
    fprintf(out, "%s %d %d", name, flags, count);
    for (i = 0; i < count; ++i) fprintf(out, " %ld", values[i]);
    fputc('\n', out);
}

int main(int argc, char** argv) {
    char path[1024];
    snprintf(path, sizeof path, "%s\\shapes.txt", argc > 1 ? argv[1] : ".");
    out = fopen(path, "wb");
    if (!out) return 1;
    gdi_shapes(report);
    return fclose(out) == 0 ? 0 : 3;
}
