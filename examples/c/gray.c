/* Converts a bitmap in memory with libtovrin and prints the gray level of one
   colour: cc gray.c $(pkg-config --cflags --libs tovrin) && ./a.out in.bmp out.bmp */
#include <tovrin/tovrin.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* The whole file, however large: the buffer doubles until a read comes up short.
   NULL when memory runs out or the read fails. */
static unsigned char *read_all(FILE *file, size_t *size) {
    size_t capacity = 1 << 20, used = 0;
    unsigned char *data = malloc(capacity);
    while (data != NULL) {
        used += fread(data + used, 1, capacity - used, file);
        if (used < capacity) break; /* end of file, or an error */
        unsigned char *bigger = capacity <= SIZE_MAX / 2 ? realloc(data, capacity * 2) : NULL;
        if (bigger == NULL) free(data);
        data = bigger;
        capacity *= 2;
    }
    if (data != NULL && ferror(file)) {
        free(data);
        data = NULL;
    }
    *size = used;
    return data;
}

int main(int argc, char **argv) {
    unsigned char pixel[3] = {1, 4, 44}, gray; /* red, green, blue */
    unsigned char *source, *result = NULL;
    size_t size, result_size = 0;
    FILE *file;
    if (argc != 3 || (file = fopen(argv[1], "rb")) == NULL) {
        fprintf(stderr, "usage: %s source.bmp destination.bmp (tovrin %s)\n", argv[0], tovrin_version());
        return 2;
    }
    source = read_all(file, &size);
    fclose(file);
    if (source == NULL) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    tovrin_status status = tovrin_convert_memory(source, size, 0, &result, &result_size);
    free(source);
    if (status != TOVRIN_OK) {
        printf("%s\n", tovrin_status_message(status));
        return 1;
    }
    file = fopen(argv[2], "wb");
    int written = file != NULL && fwrite(result, 1, result_size, file) == result_size;
    if (file != NULL && fclose(file) != 0) written = 0;
    tovrin_free(result);
    if (!written) {
        fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    tovrin_gray_from_rgb(pixel, 1, &gray);
    printf("%zu bytes written; red 1, green 4, blue 44 is gray %u\n", result_size, gray);
    return 0;
}
