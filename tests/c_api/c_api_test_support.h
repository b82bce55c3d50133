/* Helpers of the C programs that load the shared engine library: a check
 * that counts failures, an export lookup and a whole-file reader. */
#ifndef KESTRANE_C_API_TEST_SUPPORT_H
#define KESTRANE_C_API_TEST_SUPPORT_H

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

static int failures = 0;

#define CHECK(condition)                                                                  \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                                   \
        }                                                                                 \
    } while (0)

/* The export NAME of the library, or NULL (counted as a failure). */
static void* symbol(void* library, const char* name)
{
    void* s = dlsym(library, name);
    if (!s) {
        fprintf(stderr, "missing export %s\n", name);
        ++failures;
    }
    return s;
}

/* The whole file in a malloc'd block (size in *size), or NULL. */
static unsigned char* readFile(const char* path, long* size)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        return NULL;
    fseek(f, 0, SEEK_END);
    *size = ftell(f);
    fseek(f, 0, SEEK_SET);
    unsigned char* data = malloc((size_t)*size);
    if (data && fread(data, 1, (size_t)*size, f) != (size_t)*size) {
        free(data);
        data = NULL;
    }
    fclose(f);
    return data;
}

#endif
