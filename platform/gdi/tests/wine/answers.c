/* Reference answers: every question of gdi_answers.h, written to
   DIR/answers.txt, and those of gdi_text_answers.h to DIR/text_answers.txt, as
   "key value" lines. */
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "gdi_answers.h"
#include "gdi_text_answers.h"

static FILE* out;

static void report(const char* key, long long value) { fprintf(out, "%s %lld\n", key, value); }

static int write_answers(const char* dir, const char* file, void (*answers)(gdi_report_fn)) {
    char path[1024];
    snprintf(path, sizeof path, "%s\\%s", dir, file);
    out = fopen(path, "wb");
    if (!out) return 1;
    answers(report);
    return fclose(out) == 0 ? 0 : 3;
}

int main(int argc, char** argv) {
    const char* dir = argc > 1 ? argv[1] : ".";
    const int status = write_answers(dir, "answers.txt", gdi_answers);
    return status ? status : write_answers(dir, "text_answers.txt", gdi_text_answers);
}
