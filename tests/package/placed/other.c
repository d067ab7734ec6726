/* A second source file that includes the header. */
#include <stddef.h>

#include "blob.h"

unsigned long blob_misalignment(void);
unsigned long blob_misalignment(void) {
    return (unsigned long)((size_t)(const void *)blob % (size_t)ALIGNMENT);
}
