/* Reference answers: every question of gdi_answers.h, written to
   DIR/answers.txt as "key value" lines. */
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "gdi_answers.h"

static FILE* out;

static void report(const char* key, long long value) { fprintf(out, "%s %lld\n", key, value); }

int main(int argc, char** argv) {
    char path[1024];
    snprintf(path, sizeof path, "%s\\answers.txt", argc > 1 ? argv[1] : ".");
    out = fopen(path, "wb");
    if (!out) return 1;
    gdi_answers(report);
    return fclose(out) == 0 ? 0 : 3;
}
