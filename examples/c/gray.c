/* Converts a bitmap in memory with libtovrin and prints the gray level of one
   colour: cc gray.c $(pkg-config --cflags --libs tovrin) && ./a.out in.bmp out.bmp */
#include <tovrin/tovrin.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
    static unsigned char source[1 << 24];
    unsigned char pixel[3] = {1, 4, 44}, gray; /* red, green, blue */
    unsigned char *result = NULL;
    size_t size, result_size = 0;
    FILE *file;
    if (argc != 3 || (file = fopen(argv[1], "rb")) == NULL) {
        fprintf(stderr, "usage: %s source.bmp destination.bmp (tovrin %s)\n", argv[0], tovrin_version());
        return 2;
    }
    size = fread(source, 1, sizeof source, file);
    fclose(file);
    tovrin_status status = tovrin_convert_memory(source, size, 0, &result, &result_size);
    if (status != TOVRIN_OK) {
        printf("%s\n", tovrin_status_message(status));
        return 1;
    }
    file = fopen(argv[2], "wb");
    int written = file != NULL && fwrite(result, 1, result_size, file) == result_size;
    if (file != NULL && fclose(file) != 0) written = 0;
    tovrin_free(result);
    if (!written) return 1;
    tovrin_gray_from_rgb(pixel, 1, &gray);
    printf("%zu bytes written; red 1, green 4, blue 44 is gray %u\n", result_size, gray);
    return 0;
}
