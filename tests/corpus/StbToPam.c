/* The JPEG decoder the corpus compares with: stb_image, which shares no code
 * with the libjpeg-turbo that the kit reads JPEG with. Each pair of arguments
 * IN OUT writes IN as an 8-bit RGB_ALPHA PAM; a file it cannot read prints
 * "failed IN reason" and the others go on. */
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#include <stb/stb_image.h>
#include <stdio.h>

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        int w = 0, h = 0, n = 0;
        unsigned char* pixels = stbi_load(argv[i], &w, &h, &n, 4);
        FILE* out = pixels ? fopen(argv[i + 1], "wb") : NULL;
        if (!out) {
            printf("failed\t%s\t%s\n", argv[i], pixels ? "cannot write" : stbi_failure_reason());
            stbi_image_free(pixels);
            continue;
        }
        fprintf(out, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", w, h);
        fwrite(pixels, 4, (size_t)w * (size_t)h, out);
        fclose(out);
        stbi_image_free(pixels);
    }
    return 0;
}
