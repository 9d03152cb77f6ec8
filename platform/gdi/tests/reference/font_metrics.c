/* Metrics and extents of the faces the library resolves, as Wine's drawing
 * interface reports them; font_metrics.txt is its output. Made with
 *   x86_64-w64-mingw32-gcc -O1 font_metrics.c -o font_metrics.exe -lgdi32
 *   WINEPREFIX=$PWD/prefix wineboot -i && WINEPREFIX=$PWD/prefix wine regedit replacements.reg
 *   WINEPREFIX=$PWD/prefix WINEDEBUG=-all wine font_metrics.exe > font_metrics.txt
 */
#include <windows.h>
#include <stdio.h>

int main(void) {
    static const char* faces[] = {"Arial", "Times New Roman", "Courier New", "Helvetica", ""};
    static const int heights[] = {-13, 13, -20, 20, 0, -11, 50, -7};
    static const char text[] = "Hello, World iljmw";
    HDC dc = CreateCompatibleDC(NULL);
    printf("# face|height|reported face|height ascent descent internal external average maximum pitch charset|extent\n");
    for (int f = 0; f < 5; ++f) {
        for (int h = 0; h < 8; ++h) {
            LOGFONTA lf = {0};
            lf.lfHeight = heights[h];
            lf.lfWeight = FW_NORMAL;
            lstrcpyA(lf.lfFaceName, faces[f]);
            HFONT font = CreateFontIndirectA(&lf);
            HGDIOBJ old = SelectObject(dc, font);
            TEXTMETRICA tm;
            char face[64];
            SIZE size;
            GetTextMetricsA(dc, &tm);
            GetTextFaceA(dc, sizeof face, face);
            GetTextExtentPoint32A(dc, text, lstrlenA(text), &size);
            printf("%s|%d|%s|%ld %ld %ld %ld %ld %ld %ld %d %d|%ld %ld\n", faces[f], heights[h], face, tm.tmHeight,
                   tm.tmAscent, tm.tmDescent, tm.tmInternalLeading, tm.tmExternalLeading, tm.tmAveCharWidth,
                   tm.tmMaxCharWidth, tm.tmPitchAndFamily, tm.tmCharSet, size.cx, size.cy);
            SelectObject(dc, old);
            DeleteObject(font);
        }
    }
    DeleteDC(dc);
    return 0;
}
