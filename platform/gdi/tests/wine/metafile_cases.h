/* The metafiles the reference program plays, shared with the tests that play
   them here: the program's own recordings (wine-*) and files other programs
   wrote (fixtures/metafiles/, with the commands that made them). */
#define METAFILE_WIDTH 200
#define METAFILE_HEIGHT 150

struct metafile_case {
    const char* name;
};

static const struct metafile_case metafile_cases[] = {
    {"wine-shapes.emf"},
    {"wine-shapes.wmf"},
    {"wine-blits.emf"},
    {"wine-fills.wmf"},
    {"fig2dev-shapes.emf"},
    {"inkscape-shapes.emf"},
    {"inkscape-shapes.wmf"},
    {"libreoffice-shapes.emf"},
    {"libreoffice-shapes.wmf"},
    {"handmade-emptyclip.wmf"},
};

#define METAFILE_CASE_COUNT ((int)(sizeof metafile_cases / sizeof metafile_cases[0]))
